// Fuzzes the environment-file parser. Besides not crashing, it checks that
// parsing is deterministic and leaves the process environment alone, and
// that none of these changes what a file gives: comment lines added between
// its lines, CR LF line ends for LF ones, a final LF, or its bytes fed in
// two pieces.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "querycore/env_file.h"
#include "require.h"

extern char** environ;

namespace {

using fuzz::Require;

// What parsing a file gives: its settings, or why it is malformed.
struct Parsed {
  bool ok = false;
  querycore::EnvSettings settings;
  std::string err;

  bool operator==(const Parsed&) const = default;
  // The same verdict and settings, whatever the error says.
  [[nodiscard]] bool SameSettings(const Parsed& other) const {
    return ok == other.ok && settings == other.settings;
  }
};

Parsed Parse(std::string_view file) {
  Parsed parsed;
  parsed.ok = querycore::ParseEnvText(file, &parsed.settings, &parsed.err);
  if (parsed.ok) parsed.err.clear();
  if (!parsed.ok) parsed.settings.clear();
  return parsed;
}

Parsed ParseInTwoPieces(std::string_view file, std::size_t split) {
  querycore::EnvTextParser parser;
  parser.Feed(file.substr(0, split));
  parser.Feed(file.substr(split));
  Parsed parsed;
  parsed.ok = parser.Finish(&parsed.settings, &parsed.err);
  if (parsed.ok) parsed.err.clear();
  if (!parsed.ok) parsed.settings.clear();
  return parsed;
}

std::size_t CountEnvironment() {
  std::size_t count = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) ++count;
  return count;
}

// The same file with a comment line after each of its lines.
std::string WithCommentLines(std::string_view file) {
  std::string out;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t feed = file.find('\n', start);
    if (feed == std::string_view::npos) feed = file.size();
    out.append(file.substr(start, feed - start));
    out += "\n# a comment = with: 'quotes\" and $REFS\n";
    start = feed + 1;
  }
  return out;
}

// The same file with CR LF for each line end that is a bare LF. (A line
// that already ends in CR is a CR LF line already.)
std::string WithCrLf(std::string_view file) {
  std::string out;
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (file[i] == '\n' && (i == 0 || file[i - 1] != '\r')) out += '\r';
    out += file[i];
  }
  return out;
}

// A line may hold 64 KiB with its line end; in a file shorter than this
// none comes near enough for an added CR to push it over.
constexpr std::size_t kShortFile = 65534;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  char** const environment_before = environ;
  const std::size_t count_before = CountEnvironment();

  const Parsed first = Parse(file);
  Require(Parse(file) == first, "parsing is deterministic");
  Require(environ == environment_before && CountEnvironment() == count_before,
          "parsing leaves the environment alone");

  // An added comment line moves the later lines' numbers, and so the text
  // of an error, but never the verdict: it is too short to pass the line
  // limit.
  Require(Parse(WithCommentLines(file)).SameSettings(first),
          "comment lines between the lines change nothing");
  if (file.size() < kShortFile) {
    Require(Parse(WithCrLf(file)) == first,
            "CR LF line ends give what LF ones give");
  }
  Require(Parse(std::string(file) + "\n") == first,
          "a final LF changes nothing");
  const std::size_t split = std::hash<std::string_view>{}(file) % (size + 1);
  Require(ParseInTwoPieces(file, split) == first,
          "the bytes fed in two pieces give what they give at once");
  return 0;
}
