#include "querycore/env_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ascii.h"
#include "char_classes.h"

namespace querycore {
namespace {

// A line with its CR and LF must fit in this many bytes; a last line without
// LF must be shorter.
constexpr std::size_t kLineLimit = 65536;

// References can make values grow without bound ("A=$A$A" line after line
// doubles A each time). A file is refused once the values its settings hold
// at one time would add up to more than this; a value that a later line
// replaces no longer counts.
constexpr std::size_t kMaxHeldValueBytes = std::size_t{64} << 20;
static_assert(kMaxHeldValueBytes % (std::size_t{1} << 20) == 0,
              "the message names it in whole MiB");

// How much of the file is read at a time.
constexpr std::size_t kReadChunk = 65536;

// The multi-byte UTF-8 forms of the Unicode White_Space characters. U+FEFF,
// the byte-order mark, is deliberately not among them.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80",
    "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
    "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Length of the Unicode white-space character `text` begins with, or 0.
std::size_t UnicodeSpaceAt(std::string_view text) {
  if (kAsciiWhiteSpace.Contains(text.front())) return 1;
  if (static_cast<unsigned char>(text.front()) < 0xC2) return 0;
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// Blank lines and lines whose first non-blank character is "#" are skipped.
bool IsIgnoredLine(std::string_view line) {
  while (!line.empty()) {
    const std::size_t space = UnicodeSpaceAt(line);
    if (space == 0) return line.front() == '#';
    line.remove_prefix(space);
  }
  return true;
}

// White space around a name: space, tab, LF, form feed and CR.
bool IsNameSpace(char c) { return kEnvNameSpace.Contains(c); }

std::string_view TrimName(std::string_view part) {
  const auto* first = std::find_if_not(part.begin(), part.end(), IsNameSpace);
  part.remove_prefix(static_cast<std::size_t>(first - part.begin()));
  constexpr std::string_view kExport = "export";
  if (part.starts_with(kExport) && part.size() > kExport.size() &&
      IsNameSpace(part[kExport.size()])) {
    part.remove_prefix(kExport.size());
    first = std::find_if_not(part.begin(), part.end(), IsNameSpace);
    part.remove_prefix(static_cast<std::size_t>(first - part.begin()));
  }
  while (!part.empty() && IsNameSpace(part.back())) part.remove_suffix(1);
  return part;
}

bool HoldsLoneQuote(std::string_view piece, char quote) {
  const std::size_t at = piece.find(quote);
  return at != std::string_view::npos &&
         piece.find(quote, at + 1) == std::string_view::npos;
}

// Drops comments: the line is cut at every "#", and a piece survives when it
// is the first or lies inside a stretch opened by a piece that holds a lone
// quote character and not yet closed by another such piece.
std::string StripComments(std::string_view line) {
  std::string kept;
  bool any_kept = false;
  bool quote_open = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t hash = line.find('#', start);
    const std::string_view piece = line.substr(
        start, hash == std::string_view::npos ? hash : hash - start);
    auto keep = [&] {
      if (any_kept) kept += '#';
      kept.append(piece);
      any_kept = true;
    };
    if (HoldsLoneQuote(piece, '"') || HoldsLoneQuote(piece, '\'')) {
      if (quote_open) keep();
      quote_open = !quote_open;
    }
    if (!any_kept || quote_open) keep();
    if (hash == std::string_view::npos) break;
    start = hash + 1;
  }
  return kept;
}

// Appends `text` to `out` unless that would make `out` longer than `limit`.
bool AppendWithin(std::string& out, std::string_view text, std::size_t limit) {
  if (text.size() > limit - out.size()) return false;
  out.append(text);
  return true;
}

// Replaces each "$NAME", "${NAME}" and their kin by the value an earlier line
// gave NAME (empty when none did); "\$..." and "$(" lose their first byte.
// Stops and returns false as soon as `out` would grow past `limit` bytes, so
// that a value too big to keep is never built.
bool ExpandReferences(std::string_view text, const EnvSettings& earlier,
                      std::size_t limit, std::string& out) {
  std::size_t next = 0;
  while (next < text.size()) {
    const std::size_t dollar = text.find('$', next);
    if (dollar == std::string_view::npos) break;
    const bool escaped = dollar > next && text[dollar - 1] == '\\';
    const std::size_t start = escaped ? dollar - 1 : dollar;
    if (!AppendWithin(out, text.substr(next, start - next), limit)) {
      return false;
    }

    std::size_t end = dollar + 1;
    const bool paren = end < text.size() && text[end] == '(';
    if (paren) ++end;
    if (end < text.size() && text[end] == '{') ++end;
    const std::size_t name_start = end;
    while (end < text.size() && kEnvReferenceNameChars.Contains(text[end]))
      ++end;
    const std::string_view name = text.substr(name_start, end - name_start);
    if (end < text.size() && text[end] == '}') ++end;
    const std::string_view reference = text.substr(start, end - start);

    std::string_view replacement;
    if (escaped || paren) {
      replacement = reference.substr(1);
    } else if (!name.empty()) {
      if (auto found = earlier.find(name); found != earlier.end()) {
        replacement = found->second;
      }
    } else {
      replacement = reference;
    }
    if (!AppendWithin(out, replacement, limit)) return false;
    next = end;
  }
  return AppendWithin(out, text.substr(next), limit);
}

// Inside double quotes: "\n" and "\r" become LF and CR, then every other
// backslash is dropped before the character it precedes, except before "$",
// so that an escaped reference survives until expansion.
std::string UnescapeDoubleQuoted(std::string_view inner) {
  std::string pairs;
  pairs.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      const char next = inner[++i];
      if (next == 'n') {
        pairs += '\n';
      } else if (next == 'r') {
        pairs += '\r';
      } else {
        pairs += '\\';
        pairs += next;
      }
    } else {
      pairs += inner[i];
    }
  }
  std::string plain;
  plain.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i] == '\\' && i + 1 < pairs.size() && pairs[i + 1] != '$') ++i;
    plain += pairs[i];
  }
  return plain;
}

// The value given by the text after the separator, or nothing when it would
// be longer than `limit` bytes.
std::optional<std::string> ParseValue(std::string_view part,
                                      const EnvSettings& earlier,
                                      std::size_t limit) {
  const std::string_view text = TrimAscii(part, " ");
  std::string value;
  bool fits = true;
  if (text.size() < 2) {
    fits = AppendWithin(value, text, limit);
  } else if (text.front() == '\'' && text.back() == '\'') {
    fits = AppendWithin(value, text.substr(1, text.size() - 2), limit);
  } else if (text.front() == '"' && text.back() == '"') {
    fits =
        ExpandReferences(UnescapeDoubleQuoted(text.substr(1, text.size() - 2)),
                         earlier, limit, value);
  } else {
    fits = ExpandReferences(text, earlier, limit, value);
  }
  if (!fits) return std::nullopt;
  return value;
}

// A setting setenv() could only store truncated or not at all.
bool EnvironmentCanHold(std::string_view name, std::string_view value) {
  return !name.empty() && name.find('=') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos &&
         value.find('\0') == std::string_view::npos;
}

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// Reads the file at `path` through a parser, a chunk at a time, and stops at
// the first sign that it is malformed.
bool ReadEnvFile(const char* path, EnvSettings* settings, std::string* err) {
  const FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    *err = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  EnvTextParser parser;
  std::array<char, kReadChunk> chunk{};
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = std::string("cannot read ") + path + ": " + std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    if (!parser.Feed({chunk.data(), static_cast<std::size_t>(got)})) break;
  }
  return parser.Finish(settings, err);
}

}  // namespace

bool EnvTextParser::Feed(std::string_view bytes) {
  while (error_.empty() && !bytes.empty()) {
    const std::size_t feed = bytes.find('\n');
    // Bytes not yet ended by an LF: a line that holds this many already
    // cannot fit, whether an LF or the end of the file comes next.
    const std::size_t open =
        feed == std::string_view::npos ? bytes.size() : feed;
    if (open >= kLineLimit - partial_.size()) {
      error_ = "line " + std::to_string(line_number_ + 1) + " is longer than " +
               std::to_string(kLineLimit) + " bytes";
      break;
    }
    if (feed == std::string_view::npos) {
      partial_.append(bytes);
      break;
    }
    std::string_view line = bytes.substr(0, feed);
    if (!partial_.empty()) {
      partial_.append(line);
      line = partial_;
    }
    TakeLine(line);
    partial_.clear();
    bytes.remove_prefix(feed + 1);
  }
  return error_.empty();
}

bool EnvTextParser::Finish(EnvSettings* settings, std::string* err) {
  // A last line without LF counts when it is not empty.
  if (error_.empty() && !partial_.empty()) {
    TakeLine(partial_);
    partial_.clear();
  }
  if (!error_.empty()) {
    *err = error_;
    return false;
  }
  *settings = std::move(settings_);
  return true;
}

// Parses one line, without its LF, into the map; false, with error_ set,
// when it is not ignored and holds neither separator, or when the values the
// map would then hold outgrow kMaxHeldValueBytes.
bool EnvTextParser::TakeLine(std::string_view line) {
  ++line_number_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (IsIgnoredLine(line)) return true;
  std::string stripped;
  if (line.find('#') != std::string_view::npos) {
    stripped = StripComments(line);
    line = stripped;
  }
  const std::size_t equals = line.find('=');
  const std::size_t colon = line.find(':');
  if (equals == std::string_view::npos && colon == std::string_view::npos) {
    error_ = "line " + std::to_string(line_number_) +
             R"( is no setting: it holds neither "=" nor ":")";
    return false;
  }
  const std::size_t split = std::min(equals, colon);
  const std::string_view name = TrimName(line.substr(0, split));

  // The value this line replaces stops counting once the line is taken.
  const auto earlier = settings_.find(name);
  const std::size_t replaced =
      earlier == settings_.end() ? 0 : earlier->second.size();
  const std::size_t room = kMaxHeldValueBytes - (held_bytes_ - replaced);
  std::optional<std::string> value =
      ParseValue(line.substr(split + 1), settings_, room);
  if (!value) {
    error_ = "line " + std::to_string(line_number_) +
             " would make the values add up to more than " +
             std::to_string(kMaxHeldValueBytes >> 20) + " MiB";
    return false;
  }
  held_bytes_ = held_bytes_ - replaced + value->size();
  if (earlier == settings_.end()) {
    settings_.emplace(name, *std::move(value));
  } else {
    earlier->second = *std::move(value);
  }
  return true;
}

bool ParseEnvText(std::string_view bytes, EnvSettings* settings,
                  std::string* err) {
  EnvTextParser parser;
  parser.Feed(bytes);
  return parser.Finish(settings, err);
}

std::vector<Setting> SettingsToApply(const EnvSettings& settings,
                                     const NameSet& present) {
  std::vector<Setting> apply;
  for (const auto& [name, value] : settings) {
    if (present.contains(name) || !EnvironmentCanHold(name, value)) continue;
    apply.emplace_back(name, value);
  }
  std::sort(apply.begin(), apply.end());
  return apply;
}

bool LoadEnvFile(std::string* err) {
  EnvSettings settings;
  if (!ReadEnvFile(".env", &settings, err)) return false;

  // Take the names present before setting anything, so that the file's own
  // settings never count as present.
  NameSet present;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    present.emplace(text.substr(0, text.find('=')));
  }
  for (const auto& [name, value] : SettingsToApply(settings, present)) {
    // Only ENOMEM can fail here (the names are valid by now), and a setting
    // the environment refuses is skipped without notice, as any other.
    (void)::setenv(name.c_str(), value.c_str(), 0);
  }
  return true;
}

}  // namespace querycore
