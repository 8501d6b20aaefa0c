// The ".env" file: settings the user keeps beside their work, above all TOKEN.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace querycore {

/// Hash that lets the settings map be searched with a std::string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

/// Name to value, both byte texts, as given by the lines of an environment
/// file. A later line for the same name replaces the earlier value.
using EnvSettings =
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

/// Builds the settings of an environment file from its bytes, taken in
/// pieces of any size as they are read. Only the line being read is held
/// back, so a file with an over-long line fails as soon as that line passes
/// the limit, however much follows it.
class EnvTextParser {
 public:
  /// Takes the next bytes of the file. False once the file is known to be
  /// malformed; later calls change nothing and are false too.
  bool Feed(std::string_view bytes);

  /// Ends the file: its settings, or nothing when it is malformed.
  std::optional<EnvSettings> Finish();

 private:
  bool TakeLine(std::string_view line);

  EnvSettings settings_;
  std::size_t held_bytes_ = 0;  // the sizes of the values in settings_, added
  std::string partial_;         // the current line's bytes, its LF not yet met
  bool failed_ = false;
};

/// Turns the bytes of an environment file into its settings, or nothing when
/// the file is malformed: an over-long line, a line that is neither blank, a
/// comment, nor holds "=" or ":", or a line after which the values the
/// settings hold, references expanded, would add up to more than 64 MiB.
/// Reads and changes no process state.
std::optional<EnvSettings> ParseEnvText(std::string_view bytes);

/// Reads ".env" in the working directory and, only when the whole file is
/// valid, sets each of its settings whose name is not yet in the process
/// environment (a variable that is present, even empty, always wins).
/// Settings the environment cannot hold (an empty name, a name with "=", a
/// NUL byte anywhere) are skipped. Returns false when the file cannot be
/// opened, read or parsed; nothing is set then.
bool LoadEnvFile();

}  // namespace querycore
