// The ".env" file: settings the user keeps beside their work, above all TOKEN.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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

/// A set of variable names, searchable with a std::string_view.
using NameSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

/// Builds the settings of an environment file from its bytes, taken in
/// pieces of any size as they are read. Only the line being read is held
/// back, so a file with an over-long line fails as soon as that line passes
/// the limit, however much follows it.
class EnvTextParser {
 public:
  /// Takes the next bytes of the file. False once the file is known to be
  /// malformed; later calls change nothing and are false too.
  bool Feed(std::string_view bytes);

  /// Ends the file: false, with the reason in `err`, when it is malformed;
  /// else its settings go to `settings`.
  bool Finish(EnvSettings* settings, std::string* err);

 private:
  bool TakeLine(std::string_view line);

  EnvSettings settings_;
  std::size_t held_bytes_ = 0;   // the sizes of the values in settings_, added
  std::string partial_;          // the current line's bytes, its LF not yet met
  std::size_t line_number_ = 0;  // of the line being read, from 1
  std::string error_;            // why the file is malformed; empty if not
};

/// Turns the bytes of an environment file into `settings`. False, with the
/// reason in `err`, when the file is malformed: an over-long line, a line
/// that is neither blank, a comment, nor holds "=" or ":", or a line after
/// which the values the settings hold, references expanded, would add up to
/// more than 64 MiB. Reads and changes no process state.
bool ParseEnvText(std::string_view bytes, EnvSettings* settings,
                  std::string* err);

/// A name and the value to set it to.
using Setting = std::pair<std::string, std::string>;

/// The settings to put into an environment whose names are `present`:
/// those whose name is absent (a variable that is present, even empty,
/// always wins), leaving out what an environment cannot hold (an empty
/// name, a name with "=", a NUL byte anywhere). Sorted by name.
std::vector<Setting> SettingsToApply(const EnvSettings& settings,
                                     const NameSet& present);

/// Reads ".env" in the working directory and, only when the whole file is
/// valid, sets SettingsToApply of it given the names in the process
/// environment now. False, with the reason in `err`, when the file cannot
/// be opened, read or parsed; nothing is set then.
bool LoadEnvFile(std::string* err);

}  // namespace querycore
