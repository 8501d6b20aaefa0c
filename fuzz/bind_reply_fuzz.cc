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

template <class Record, class Decode>
void Check(std::string_view body, Record& record, Decode decode) {
  record = Record{};
  const querycore::BindError error = decode(body);
  const Record bound = record;

  querycore::JsonReader reader(body);
  reader.SkipValue();
  reader.Finish();
  if (!reader.error().empty()) {
    // A syntax error: reported as such, with nothing bound.
    if (error != reader.error() || !(bound == Record{})) std::abort();
  }

  record = Record{};
  if (decode(body) != error || !(record == bound)) std::abort();

  if (reader.error().empty()) {
    // An accepted body binds the same with white space around it.
    record = Record{};
    const std::string spaced = "\n " + std::string(body) + " \r\n";
    if (decode(spaced) != error || !(record == bound)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  Check(body, vesselstat::response, vesselstat::DecodeReply);
  Check(body, vesselclock::response, vesselclock::DecodeReply);
  return 0;
}
