// Fuzzes binding into both programs' real reply records: a rejected body
// binds nothing, binding is deterministic, and white space around a body
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json_reader.h"
#include "vesselclock/response.h"
#include "vesselstat/response.h"

namespace {

// The record `body` binds to, and the binder's error ("" when none).
template <class Record, class Decode>
std::string Bind(std::string_view body, Record& record, Decode decode) {
  record = Record{};
  std::string error;
  if (decode(body, record, &error)) error.clear();
  return error;
}

template <class Record, class Decode>
void Check(std::string_view body, Decode decode) {
  Record bound;
  const std::string error = Bind(body, bound, decode);

  querycore::JsonReader reader(body);
  reader.SkipValue();
  reader.Finish();
  if (!reader.error().empty()) {
    // A syntax error: reported as such, with nothing bound.
    if (error != reader.error() || !(bound == Record{})) std::abort();
  }

  Record again;
  if (Bind(body, again, decode) != error || !(again == bound)) std::abort();

  if (reader.error().empty()) {
    // An accepted body binds the same with white space around it.
    const std::string spaced = "\n " + std::string(body) + " \r\n";
    Record around;
    if (Bind(spaced, around, decode) != error || !(around == bound)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Check<vesselstat::Response>(body, vesselstat::DecodeReply);
  Check<vesselclock::Response>(body, vesselclock::DecodeReply);
  return 0;
}
