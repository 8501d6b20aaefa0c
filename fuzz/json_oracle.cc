#include "json_oracle.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "utf8_check.h"

namespace fuzz {
namespace {

using querycore::FieldKind;
using querycore::FieldSpec;
using querycore::RecordSchema;
using Json = nlohmann::json;

// nlohmann's error number for a number that does not fit a double.
constexpr int kNumberOverflow = 406;

// The code unit of the "\uXXXX" escape at `at`, or -1 when there is none.
int EscapedUnit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
    return -1;
  }
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with each lone surrogate escape inside a string written "\uFFFD".
// A high surrogate escape pairs only with a low one right after it. Where
// the text stops being JSON the scan may go astray, but then it is refused
// whatever follows.
std::string WithLoneSurrogatesReplaced(std::string_view text) {
  std::string out(text);
  bool in_string = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '"') {
      in_string = !in_string;
      continue;
    }
    if (!in_string || out[i] != '\\') continue;
    const int unit = EscapedUnit(out, i);
    if (unit < 0) {
      ++i;  // a short escape: skip the byte it escapes
      continue;
    }
    if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(out, i + 6))) {
      i += 11;
      continue;
    }
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      out.replace(i + 2, 4, "FFFD");
    }
    i += 5;
  }
  return out;
}

// `key` folded as the ASCII keys of a table fold: ASCII letters to lower
// case, U+017F (long s) to "s" and U+212A (Kelvin sign) to "k". Nothing
// when it holds any other non-ASCII character: those fold to non-ASCII
// ones, which no ASCII key can equal.
std::optional<std::string> FoldToAscii(std::string_view key) {
  std::string folded;
  while (!key.empty()) {
    char32_t code = 0;
    const std::size_t length = DecodeUtf8(key, &code);
    if (length == 0) return std::nullopt;
    key.remove_prefix(length);
    if (code >= 'A' && code <= 'Z') {
      folded += static_cast<char>(code - 'A' + 'a');
    } else if (code < 0x80) {
      folded += static_cast<char>(code);
    } else if (code == 0x17F) {
      folded += 's';
    } else if (code == 0x212A) {
      folded += 'k';
    } else {
      return std::nullopt;
    }
  }
  return folded;
}

std::string_view ExpectedWording(FieldKind kind) {
  switch (kind) {
    case FieldKind::kText:
      return "a text";
    case FieldKind::kWholeNumber:
      return "a 64-bit whole number";
    case FieldKind::kFlag:
      return "a flag (true or false)";
    case FieldKind::kRecord:
      return "an object";
  }
  return "a value";
}

// Follows nlohmann's parse events: measures the nesting and, given a
// schema, binds each value to the member its key names.
class Events final : public nlohmann::json_sax<Json> {
 public:
  Events(const RecordSchema* schema, void* record) {
    if (schema != nullptr) {
      // The text as a whole is bound like a member that holds a record.
      root_ = {"", FieldKind::kRecord, [](void* r) { return r; }, schema};
      next_ = {&root_, record, ""};
    }
  }

  bool null() override {
    Take();
    return true;
  }
  bool boolean(bool value) override {
    const Slot slot = Take();
    if (slot.row == nullptr) return true;
    if (slot.row->kind == FieldKind::kFlag) {
      *static_cast<bool*>(Member(slot)) = value;
    } else {
      Mismatch("bool", slot);
    }
    return true;
  }
  bool number_integer(number_integer_t value) override {
    BindWhole(Take(), value);
    return true;
  }
  bool number_unsigned(number_unsigned_t value) override {
    const Slot slot = Take();
    if (value > std::numeric_limits<std::int64_t>::max()) {
      if (slot.row != nullptr) Mismatch("number", slot);
    } else {
      BindWhole(slot, static_cast<std::int64_t>(value));
    }
    return true;
  }
  bool number_float(number_float_t, const string_t&) override {
    const Slot slot = Take();
    if (slot.row != nullptr) Mismatch("number", slot);
    return true;
  }
  bool string(string_t& value) override {
    const Slot slot = Take();
    if (slot.row == nullptr) return true;
    if (slot.row->kind == FieldKind::kText) {
      *static_cast<std::string*>(Member(slot)) = value;
    } else {
      Mismatch("string", slot);
    }
    return true;
  }
  bool binary(binary_t&) override { return false; }  // not in JSON text

  bool start_object(std::size_t) override {
    const Slot slot = Take();
    if (slot.row != nullptr && slot.row->kind == FieldKind::kRecord) {
      Open({slot.row->nested, Member(slot), slot.path});
    } else {
      if (slot.row != nullptr) Mismatch("object", slot);
      Open({});
    }
    return true;
  }
  bool key(string_t& key) override {
    const Container& object = open_.back();
    if (object.schema == nullptr) return true;
    const FieldSpec* row = FindRow(*object.schema, key);
    if (row == nullptr) return true;
    std::string path = object.path;
    if (!path.empty()) path += '.';
    path += row->key;
    next_ = {row, object.record, std::move(path)};
    return true;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    const Slot slot = Take();
    if (slot.row != nullptr) Mismatch("array", slot);
    Open({});
    return true;
  }
  bool end_array() override {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    overflow_ = error.id == kNumberOverflow;
    return false;
  }

  [[nodiscard]] bool overflow() const { return overflow_; }
  [[nodiscard]] std::size_t depth() const { return depth_; }
  std::string& type_error() { return type_error_; }

 private:
  // Where a value goes: the row it binds by (null: nowhere), the record
  // that holds the member, and the member's key path.
  struct Slot {
    const FieldSpec* row = nullptr;
    void* record = nullptr;
    std::string path;
  };
  // An open array or object, and the record its members bind into (no
  // schema: none of them binds).
  struct Container {
    const RecordSchema* schema = nullptr;
    void* record = nullptr;
    std::string path;
  };

  // The slot of the value now being read; the one after it is set by the
  // next key, and stays empty inside arrays.
  Slot Take() { return std::exchange(next_, Slot{}); }
  static void* Member(const Slot& slot) {
    return slot.row->locate(slot.record);
  }

  void Open(Container container) {
    open_.push_back(std::move(container));
    depth_ = std::max(depth_, open_.size());
  }

  void BindWhole(const Slot& slot, std::int64_t value) {
    if (slot.row == nullptr) return;
    if (slot.row->kind == FieldKind::kWholeNumber) {
      *static_cast<std::int64_t*>(Member(slot)) = value;
    } else {
      Mismatch("number", slot);
    }
  }

  void Mismatch(std::string_view json_kind, const Slot& slot) {
    if (type_error_.empty()) {
      type_error_ = TypeErrorText(json_kind, slot.path, slot.row->kind);
    }
  }

  FieldSpec root_{};
  Slot next_;
  std::vector<Container> open_;
  std::size_t depth_ = 0;
  bool overflow_ = false;
  std::string type_error_;
};

Judgement Run(std::string_view text, const RecordSchema* schema, void* record) {
  Judgement judgement;
  if (text.find('\0') != std::string_view::npos ||
      text.starts_with("\xEF\xBB\xBF")) {
    judgement.verdict = Verdict::kRejected;
    return judgement;
  }
  const std::string repaired = WithLoneSurrogatesReplaced(text);
  Events events(schema, record);
  const bool accepted =
      Json::sax_parse(repaired.begin(), repaired.end(), &events);
  judgement.verdict = accepted            ? Verdict::kAccepted
                      : events.overflow() ? Verdict::kUndecided
                                          : Verdict::kRejected;
  judgement.depth = events.depth();
  judgement.type_error = std::move(events.type_error());
  return judgement;
}

}  // namespace

Judgement JudgeJson(std::string_view text) {
  return Run(text, nullptr, nullptr);
}

Judgement ReferenceBind(std::string_view text, const RecordSchema& schema,
                        void* record) {
  return Run(text, &schema, record);
}

const FieldSpec* FindRow(const RecordSchema& schema, std::string_view key) {
  for (const FieldSpec& row : schema.fields) {
    if (row.key == key) return &row;
  }
  const std::optional<std::string> folded = FoldToAscii(key);
  if (!folded) return nullptr;
  for (const FieldSpec& row : schema.fields) {
    if (FoldToAscii(row.key) == folded) return &row;
  }
  return nullptr;
}

std::string TypeErrorText(std::string_view json_kind, std::string_view path,
                          FieldKind kind) {
  std::string text = "cannot bind ";
  text += json_kind;
  text += " to ";
  text += path.empty() ? std::string_view("the reply") : path;
  text += ": expected ";
  text += ExpectedWording(kind);
  return text;
}

}  // namespace fuzz
