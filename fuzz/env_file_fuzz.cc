// Fuzzes the environment-file parser. Besides not crashing, it checks that
// parsing is deterministic, leaves the process environment alone, and that
// comment lines added between the lines change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "querycore/env_file.h"

extern char **environ;

namespace {

std::size_t CountEnvironment() {
  std::size_t count = 0;
  for (char **entry = environ; *entry != nullptr; ++entry)
    ++count;
  return count;
}

// The same file with a comment line after each of its lines.
std::string WithCommentLines(std::string_view file) {
  std::string out;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t feed = file.find('\n', start);
    if (feed == std::string_view::npos)
      feed = file.size();
    out.append(file.substr(start, feed - start));
    out += "\n# a comment = with: 'quotes\" and $REFS\n";
    start = feed + 1;
  }
  return out;
}

// The settings of `file`, or nothing when it is malformed.
std::optional<querycore::EnvSettings> Parse(std::string_view file) {
  querycore::EnvSettings settings;
  std::string err;
  if (!querycore::ParseEnvText(file, &settings, &err))
    return std::nullopt;
  return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t size) {
  const std::string_view file(reinterpret_cast<const char *>(data), size);
  char **const environment_before = environ;
  const std::size_t count_before = CountEnvironment();

  const auto first = Parse(file);
  if (Parse(file) != first)
    std::abort();
  if (environ != environment_before || CountEnvironment() != count_before) {
    std::abort();
  }
  // Adding a line can push a file that was just under a limit over it only
  // through the line limit, which an added short line never reaches.
  if (Parse(WithCommentLines(file)) != first)
    std::abort();
  return 0;
}
