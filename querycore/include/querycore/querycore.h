// The query core shared by both programs: one run from the clear-screen
// sequence to the closing of the reply.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "querycore/env_file.h"
#include "querycore/output.h"
#include "querycore/record_binding.h"
#include "querycore/service_origin.h"

namespace querycore {

/// Runs the whole query with the program's operations already tied to its
/// record: clears the screen, applies ".env", sends the GET for
/// ServiceOrigin + `path` with the token, prints the status line, binds the
/// body with `decode_reply` and prints the report with `print_report`
/// between two empty lines. Returns only after a complete report; every
/// failure ends the process through FatalExit.
void RunQueryWith(std::string_view path,
                  const std::function<bool(std::string_view body,
                                           std::string* err)>& decode_reply,
                  const std::function<void()>& print_report);

/// Runs the whole query for a program whose reply record is `record`: the
/// body is bound into it by `decode_reply`, and `print_report` prints the
/// report from it.
template <class Record>
void RunQuery(std::string_view path,
              bool (*decode_reply)(std::string_view body, Record& record,
                                   std::string* err),
              void (*print_report)(const Record& record), Record& record) {
  RunQueryWith(
      path,
      [&](std::string_view body, std::string* err) {
        return decode_reply(body, record, err);
      },
      [&] { print_report(record); });
}

}  // namespace querycore
