// Fuzzes the JSON reader alone, and checks that the binder judges syntax
// exactly as the reader does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_reader.h"
#include "querycore/record_binding.h"

namespace {

std::string ReadAll(std::string_view body) {
  querycore::JsonReader reader(body);
  reader.SkipValue();
  reader.Finish();
  return reader.error();
}

struct Nothing {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string error = ReadAll(body);
  if (ReadAll(body) != error) std::abort();

  // A record that knows no keys: every member is skipped, so the binder's
  // verdict on syntax must be the reader's.
  Nothing record;
  const querycore::BindOutcome outcome =
      querycore::BindJsonInto(body, querycore::RecordSchema{}, &record);
  if (outcome.syntax_error != error) std::abort();

  if (error.empty()) {
    // White space around an accepted text keeps it accepted.
    const std::string spaced = " \t\r\n" + std::string(body) + "\n\t ";
    if (!ReadAll(spaced).empty()) std::abort();
  }
  return 0;
}
