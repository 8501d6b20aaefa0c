/*
 * Walks a JSON text with one cursor, pos_, which each successful read leaves just past what it
 * accepted. A caller peeks at a value's kind and then calls the matching read, which relies on
 * that peek for the first byte. The first syntax error is kept in error_, and PeekValue,
 * NextMember, SkipValue and Finish refuse to go on after it. Objects are walked with BeginObject
 * and NextMember, while SkipValue passes over a whole value with its own record of open
 * containers. Both ways share depth_, so the nesting limit covers them together.
 */
#include "json_reader.h"

#include "char_classes.h"
#include "hex_digits.h"
#include "utf8.h"

#include <charconv>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace querycore {
namespace {

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Bytes that end a run of plain string content: the closing quote, an
// escape, and the control characters a string may not hold raw.
constexpr ByteSet kStringStops = ByteSet::Range(0, 0x1F).With("\"\\");

// Position of the first string stop at or after `pos`, or text.size(). When
// decoding, a byte outside ASCII stops the run too, as it must be checked.
std::size_t FindStringStop(std::string_view text, std::size_t pos,
                           bool stop_at_non_ascii) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  // Only whole blocks of 16 bytes are loaded, so the load stays inside the text; the byte loop
  // below takes the rest.
  while (pos + 16 <= text.size()) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    // The unsigned minimum with 0x1F equals the byte itself just when the byte is at most 0x1F:
    // 0x0A stays 0x0A and matches, 0x41 becomes 0x1F and does not. A signed comparison would take
    // bytes from 0x80 up for control characters.
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote),
                                  _mm_cmpeq_epi8(chunk, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(chunk, control_max), chunk));
    int mask = _mm_movemask_epi8(stops);
    if (stop_at_non_ascii) mask |= _mm_movemask_epi8(chunk);  // high bits
    // Bit i of the mask stands for byte i of the block, so the lowest set bit is the first stop: a
    // mask of 0x28 gives pos + 3. The zero test must come first, as __builtin_ctz is undefined for
    // 0.
    if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctz(mask));
    pos += 16;
  }
#endif
  // This loop must stop on the same bytes as the block test above, or a result would depend on
  // where a byte falls in the text.
  while (pos < text.size() && !kStringStops.Contains(text[pos]) &&
         (!stop_at_non_ascii || !IsNonAsciiByte(text[pos]))) {
    ++pos;
  }
  return pos;
}

// The printable form of the offending byte in a syntax error.
std::string QuoteChar(char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '"':
      return "'\"'";
    case '\\':
      return "'\\\\'";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    default:
      break;
  }
  // The cast keeps a byte such as 0xEF from turning negative where char is signed.
  if (IsAsciiControl(c) || IsNonAsciiByte(c)) {
    std::string quoted = "'\\x";
    AppendHex(quoted, static_cast<unsigned char>(c), 2);
    return quoted + "'";
  }
  return std::string("'") + c + "'";
}

}  // namespace

std::string_view JsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kString:
      return "string";
    case JsonKind::kNumber:
      return "number";
    case JsonKind::kBool:
      return "bool";
    case JsonKind::kNull:
      return "null";
    case JsonKind::kArray:
      return "array";
    case JsonKind::kObject:
      return "object";
  }
  return "value";
}

// Expects pos_ to stand on the offending byte, which goes into the message. When pos_ is at the
// end there is no byte to quote, so `context` is dropped for the end-of-input text. A later
// failure does not replace the first one.
bool JsonReader::Fail(std::string_view context) {
  if (error_.empty()) {
    if (pos_ >= text_.size()) {
      error_ = kUnexpectedEnd;
    } else {
      error_ = "invalid character ";
      error_ += QuoteChar(text_[pos_]);
      error_ += ' ';
      error_ += context;
    }
  }
  return false;
}

bool JsonReader::FailAtEnd() {
  if (error_.empty()) error_ = kUnexpectedEnd;
  return false;
}

// The limit is tested before pos_ moves, so the error quotes the bracket that goes too deep: 10000
// open containers pass and the next one fails.
bool JsonReader::Enter() {
  if (depth_ >= kMaxJsonDepth) return Fail("exceeded max depth");
  ++depth_;
  ++pos_;
  return true;
}

// Skips space but leaves pos_ on the value's first byte, so peeking twice gives the same answer.
// That byte alone decides the kind: "trUe" is reported as a bool here and fails only when it is
// read.
bool JsonReader::PeekValue(JsonKind* kind) {
  if (!error_.empty()) return false;
  SkipSpace();
  if (pos_ >= text_.size()) return FailAtEnd();
  const char c = text_[pos_];
  switch (c) {
    case '"':
      *kind = JsonKind::kString;
      return true;
    case '{':
      *kind = JsonKind::kObject;
      return true;
    case '[':
      *kind = JsonKind::kArray;
      return true;
    case 't':
    case 'f':
      *kind = JsonKind::kBool;
      return true;
    case 'n':
      *kind = JsonKind::kNull;
      return true;
    default:
      if (c == '-' || IsAsciiDigit(c)) {
        *kind = JsonKind::kNumber;
        return true;
      }
      return Fail("looking for beginning of value");
  }
}

bool JsonReader::SkipLiteral(std::string_view* word) {
  switch (text_[pos_]) {
    case 't':
      *word = "true";
      break;
    case 'f':
      *word = "false";
      break;
    default:
      *word = "null";
      break;
  }
  ++pos_;
  // The first byte chose the word, so comparing starts at the second. What follows the word is
  // left to the next read: in "truex" the "x" is rejected there.
  for (std::size_t i = 1; i < word->size(); ++i, ++pos_) {
    if (pos_ >= text_.size()) return FailAtEnd();
    if (text_[pos_] != (*word)[i]) {
      std::string what = "in literal ";
      what += *word;
      what += " (expecting ";
      what += QuoteChar((*word)[i]);
      what += ')';
      return Fail(what);
    }
  }
  return true;
}

// Both `false` and `null` yield false, so a caller that must tell them apart needs the kind from
// PeekValue.
bool JsonReader::ReadLiteral(bool* value) {
  std::string_view word;
  if (!SkipLiteral(&word)) return false;
  *value = word == "true";
  return true;
}

// Checks the grammar and converts nothing, so "1E+999999" passes whatever its size. The literal is
// a view into the reader's text and is valid only as long as that text is.
bool JsonReader::ReadNumber(std::string_view* literal) {
  const std::size_t start = pos_;
  const std::size_t end = text_.size();
  auto digits = [&] {
    while (pos_ < end && IsAsciiDigit(text_[pos_])) ++pos_;
  };
  if (text_[pos_] == '-') {
    ++pos_;
    if (pos_ >= end) return FailAtEnd();
    if (!IsAsciiDigit(text_[pos_])) return Fail("in numeric literal");
  }
  // A leading zero stands alone. In "01" the number ends after the "0", and the "1" becomes an
  // error in whatever reads next.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    digits();
  }
  if (pos_ < end && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= end) return FailAtEnd();
    if (!IsAsciiDigit(text_[pos_])) {
      return Fail("after decimal point in numeric literal");
    }
    digits();
  }
  if (pos_ < end && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < end && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= end) return FailAtEnd();
    if (!IsAsciiDigit(text_[pos_]))
      return Fail("in exponent of numeric literal");
    digits();
  }
  *literal = text_.substr(start, pos_ - start);
  return true;
}

bool JsonReader::ReadHex4(std::uint32_t& code) {
  code = 0;
  for (int i = 0; i < 4; ++i, ++pos_) {
    if (pos_ >= text_.size()) return FailAtEnd();
    const int digit = HexValue(text_[pos_]);
    if (digit < 0) return Fail("in \\u hexadecimal character escape");
    // Each digit shifts the earlier ones up by four bits, so "0062" ends as 0x62.
    code = code << 4 | static_cast<std::uint32_t>(digit);
  }
  return true;
}

bool JsonReader::ReadEscape(std::string* out) {
  ++pos_;  // the backslash
  if (pos_ >= text_.size()) return FailAtEnd();
  const char escape = text_[pos_];
  char decoded = 0;
  switch (escape) {
    case '"':
    case '\\':
    case '/':
      decoded = escape;
      break;
    case 'b':
      decoded = '\b';
      break;
    case 'f':
      decoded = '\f';
      break;
    case 'n':
      decoded = '\n';
      break;
    case 'r':
      decoded = '\r';
      break;
    case 't':
      decoded = '\t';
      break;
    case 'u': {
      ++pos_;
      std::uint32_t code = 0;
      if (!ReadHex4(code)) return false;
      if (code >= 0xD800 && code < 0xDC00 && pos_ + 1 < text_.size() &&
          text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
        // A high surrogate joins a directly following low surrogate; any
        // other escape after it is read on its own.
        const std::size_t second = pos_;
        pos_ += 2;
        std::uint32_t low = 0;
        if (!ReadHex4(low)) return false;
        if (low >= 0xDC00 && low < 0xE000) {
          // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else {
          pos_ = second;
          code = 0xFFFD;
        }
      } else if (code >= 0xD800 && code < 0xE000) {
        code = 0xFFFD;
      }
      if (out != nullptr) AppendUtf8(*out, code);
      // ReadHex4 has moved past the digits, so this case must not reach the shared step below,
      // which would swallow one more byte.
      return true;
    }
    default:
      return Fail("in string escape code");
  }
  ++pos_;
  if (out != nullptr) *out += decoded;
  return true;
}

// Appends without clearing `out`, and a string that fails midway leaves the text decoded so far in
// it.
bool JsonReader::ReadString(std::string* out) {
  ++pos_;  // the opening quote
  const bool decoding = out != nullptr;
  for (;;) {
    // Runs of plain content are found many bytes at a time; a byte outside
    // ASCII is checked one sequence at a time, and only when decoding.
    const std::size_t run = FindStringStop(text_, pos_, decoding);
    if (decoding) out->append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= text_.size()) return FailAtEnd();
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    // This branch is reached only when decoding, since FindStringStop otherwise runs over such
    // bytes; that is why `out` is used without a null test.
    if (IsNonAsciiByte(c)) {
      const std::size_t length = Utf8SequenceLength(text_.substr(pos_));
      // A length of 0 replaces a single byte and resumes at the next one, so valid text right
      // after a bad byte is kept.
      if (length == 0) {
        out->append(kReplacement);
        ++pos_;
      } else {
        out->append(text_.data() + pos_, length);
        pos_ += length;
      }
      continue;
    }
    if (c != '\\') return Fail("in string literal");
    if (!ReadEscape(out)) return false;
  }
}

bool JsonReader::BeginObject() {
  at_first_member_ = true;
  return Enter();
}

// Reads a member's key and its colon; the key is decoded into `key` when
// given.
bool JsonReader::ReadMemberKey(std::string* key) {
  SkipSpace();
  if (pos_ >= text_.size()) return FailAtEnd();
  // A trailing comma ends up here too: in {"a":1,} the "}" stands where a key must begin.
  if (text_[pos_] != '"') {
    return Fail("looking for beginning of object key string");
  }
  // ReadString appends, so without this a string reused between members would collect all their
  // keys.
  if (key != nullptr) key->clear();
  return ReadString(key) && ExpectColon();
}

bool JsonReader::SkipMemberKey() { return ReadMemberKey(nullptr); }

bool JsonReader::ExpectColon() {
  SkipSpace();
  if (pos_ >= text_.size()) return FailAtEnd();
  if (text_[pos_] != ':') return Fail("after object key");
  ++pos_;
  return true;
}

// After a member's value: "," (another member follows) or "}".
bool JsonReader::ReadMemberSeparator(bool* more) {
  SkipSpace();
  if (pos_ >= text_.size()) return FailAtEnd();
  if (text_[pos_] == ',') {
    ++pos_;
    *more = true;
    return true;
  }
  if (text_[pos_] == '}') {
    LeaveContainer();
    *more = false;
    return true;
  }
  return Fail("after object key:value pair");
}

bool JsonReader::NextMember(std::string* key, bool* more) {
  if (!error_.empty()) return false;
  // No comma comes before the first member, and only here may "}" follow directly, which makes
  // "{}" an object without members.
  if (at_first_member_) {
    at_first_member_ = false;
    SkipSpace();
    if (pos_ >= text_.size()) return FailAtEnd();
    if (text_[pos_] == '}') {
      LeaveContainer();
      *more = false;
      return true;
    }
  } else {
    if (!ReadMemberSeparator(more)) return false;
    if (!*more) return true;
  }
  *more = true;
  return ReadMemberKey(key);
}

bool JsonReader::SkipValue() {
  if (!error_.empty()) return false;
  // The value is complete when the record is back at this level; a scalar gets there at once.
  const std::size_t base = skip_depth_;
  for (;;) {
    // At the beginning of a value.
    JsonKind kind{};
    if (!PeekValue(&kind)) return false;
    switch (kind) {
      case JsonKind::kString:
        if (!ReadString(nullptr)) return false;
        break;
      case JsonKind::kNumber: {
        std::string_view literal;
        if (!ReadNumber(&literal)) return false;
        break;
      }
      case JsonKind::kBool:
      case JsonKind::kNull: {
        std::string_view word;
        if (!SkipLiteral(&word)) return false;
        break;
      }
      case JsonKind::kObject:
      case JsonKind::kArray: {
        const bool object = kind == JsonKind::kObject;
        if (!Enter()) return false;
        SkipSpace();
        if (pos_ >= text_.size()) return FailAtEnd();
        // An empty container is closed before it is recorded. In "[1,]" the "]" comes after a
        // comma instead, so PeekValue rejects it.
        if (text_[pos_] == (object ? '}' : ']')) {
          LeaveContainer();
          break;  // an empty container is a complete value
        }
        // Enter has already enforced the depth limit, which keeps this index inside the bitset.
        skip_open_is_object_[skip_depth_++] = object;
        if (object && !SkipMemberKey()) return false;
        continue;  // to the first element's value
      }
    }
    // After a complete value: close containers or move to the next element.
    for (;;) {
      if (skip_depth_ == base) return true;
      SkipSpace();
      if (pos_ >= text_.size()) return FailAtEnd();
      const char c = text_[pos_];
      const bool object = skip_open_is_object_[skip_depth_ - 1];
      if (c == ',') {
        ++pos_;
        if (object && !SkipMemberKey()) return false;
        break;  // to the next value
      }
      if (c == (object ? '}' : ']')) {
        // depth_ and skip_depth_ must drop together, as the first guards the limit and the second
        // names the container that is innermost now.
        LeaveContainer();
        --skip_depth_;
        continue;
      }
      return Fail(object ? "after object key:value pair"
                         : "after array element");
    }
  }
}

bool JsonReader::Finish() {
  if (!error_.empty()) return false;
  SkipSpace();
  if (pos_ < text_.size()) return Fail("after top-level value");
  return true;
}

std::string JsonSyntaxError(std::string_view text) {
  JsonReader reader(text);
  // The results can be ignored because the error is kept: after a failed skip Finish returns at
  // once, and the first error is what comes back.
  reader.SkipValue();
  reader.Finish();
  return reader.error();
}

}  // namespace querycore
