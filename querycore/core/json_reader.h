// A strict, single-pass JSON reader (RFC 8259) that the binder drives value
// by value. It never recurses, so no body can exhaust the stack.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace querycore {

/// The kind of a JSON value, known from its first byte.
enum class JsonKind { kString, kNumber, kBool, kNull, kArray, kObject };

/// The word a user reads for a JSON kind: "string", "number", "bool", ...
std::string_view JsonKindName(JsonKind kind);

/// Deepest nesting of arrays and objects a body may have. Far deeper than
/// any reply needs, and low enough that the skipper's record of open
/// containers stays a small fixed bitset.
inline constexpr std::size_t kMaxJsonDepth = 10000;

/// Reads one JSON text. Every method returns false once a syntax error has
/// been met; error() then holds its text and the reader stays stopped.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  /// Skips white space and finds the kind of the value that begins there.
  bool PeekValue(JsonKind* kind);

  /// Reads a string value; appends its decoded text to `out` when given,
  /// and only checks it when `out` is null. Call only after PeekValue
  /// reported a string.
  bool ReadString(std::string* out);
  /// Reads a number value and yields its literal text. Call only after
  /// PeekValue reported a number.
  bool ReadNumber(std::string_view* literal);
  /// Reads true, false or null; yields true only for `true`. Call only
  /// after PeekValue reported a flag or null.
  bool ReadLiteral(bool* value);
  /// Reads any value, of any depth, building nothing.
  bool SkipValue();

  /// Consumes the "{" of an object. Call only after PeekValue reported an
  /// object.
  bool BeginObject();
  /// Moves to the object's next member: on true with `*more` set, `*key`
  /// holds the decoded key and the value comes next; with `*more` false the
  /// object has ended. Call after BeginObject, and again after each
  /// member's value has been read.
  bool NextMember(std::string* key, bool* more);

  /// Checks that only white space follows the top-level value.
  bool Finish();

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool Fail(std::string_view context);
  bool FailAtEnd();
  void SkipSpace() {
    while (pos_ < text_.size() && IsJsonSpace(text_[pos_])) ++pos_;
  }
  static bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  }
  bool Enter();
  /// Consumes the "}" or "]" that closes the innermost container.
  void LeaveContainer() {
    ++pos_;
    --depth_;
  }
  /// Reads true, false or null, and yields which word it was.
  bool SkipLiteral(std::string_view* word);
  /// Reads the escape at pos_ (a backslash) inside a string; appends what
  /// it stands for to `out` when given.
  bool ReadEscape(std::string* out);
  bool ReadHex4(std::uint32_t& code);
  bool ReadMemberKey(std::string* key);
  bool SkipMemberKey();
  bool ExpectColon();
  bool ReadMemberSeparator(bool* more);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  // Set by BeginObject until that object's first NextMember. An object
  // nested in a member's value begins only after its parent's NextMember
  // has cleared it, so one flag serves every depth.
  bool at_first_member_ = false;
  // The containers SkipValue has open, outermost first: whether each is an
  // object (else an array), and how many there are.
  std::bitset<kMaxJsonDepth + 1> skip_open_is_object_;
  std::size_t skip_depth_ = 0;
  std::string error_;
};

/// Reads the whole of `text` as one JSON text without binding it: the
/// syntax error, or "" when it is well formed.
std::string JsonSyntaxError(std::string_view text);

}  // namespace querycore
