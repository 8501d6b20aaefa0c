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

/// Turns the bytes of an environment file into its settings, or nothing when
/// the file is malformed (an over-long line, or a line that is neither blank,
/// a comment, nor holds "=" or ":") or its values, references expanded, add
/// up to more than 64 MiB. Reads and changes no process state.
std::optional<EnvSettings> ParseEnvText(std::string_view bytes);

/// Reads ".env" in the working directory and, only when the whole file is
/// valid, sets each of its settings whose name is not yet in the process
/// environment (a variable that is present, even empty, always wins).
/// Settings the environment cannot hold (an empty name, a name with "=", a
/// NUL byte anywhere) are skipped. Returns false when the file cannot be
/// opened, read or parsed; nothing is set then.
bool LoadEnvFile();

}  // namespace querycore
