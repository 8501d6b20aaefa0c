// The query core shared by both programs: one run from the clear-screen
// sequence to the closing of the reply.
#pragma once

#include <string_view>

#include "querycore/env_file.h"
#include "querycore/output.h"
#include "querycore/record_binding.h"
#include "querycore/service_origin.h"

namespace querycore {

/// Binds the reply body into the program's record; an error text on
/// failure.
using DecodeReplyFn = BindError (*)(std::string_view body);
/// Prints the program's report lines from its bound record.
using PrintReportFn = void (*)();

/// Runs the whole query: clears the screen, applies ".env", sends the GET
/// for ServiceOrigin + `path` with the token, prints the status line, binds
/// the body with `decode_reply` and prints the report with `print_report`
/// between two empty lines. Returns only after a complete report; every
/// failure ends the process through FatalExit.
void RunQuery(std::string_view path, DecodeReplyFn decode_reply,
              PrintReportFn print_report);

}  // namespace querycore
