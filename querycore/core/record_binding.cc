#include "querycore/record_binding.h"

#include <charconv>

#include "ascii.h"
#include "char_classes.h"
#include "json_reader.h"

namespace querycore {
namespace {

// Whether the reply's `key` (well-formed UTF-8, as the reader decodes it)
// equals the table's ASCII `table_key` under Unicode simple case folding.
// Besides the ASCII letters only two code points fold to an ASCII letter:
// U+017F LATIN SMALL LETTER LONG S to "s" and U+212A KELVIN SIGN to "k".
// Every other non-ASCII code point folds to a non-ASCII one and so never
// matches.
bool EqualsUnderCaseFolding(std::string_view table_key, std::string_view key) {
  constexpr std::string_view kLongS = "\xC5\xBF";
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  for (const char letter : table_key) {
    if (key.empty()) return false;
    const char folded = AsciiLower(letter);
    if (!IsNonAsciiByte(key.front())) {
      if (AsciiLower(key.front()) != folded) return false;
      key.remove_prefix(1);
    } else if (folded == 's' && key.starts_with(kLongS)) {
      key.remove_prefix(kLongS.size());
    } else if (folded == 'k' && key.starts_with(kKelvin)) {
      key.remove_prefix(kKelvin.size());
    } else {
      return false;
    }
  }
  return key.empty();
}

// The row for `key`: an exact match first, then one under case folding.
const FieldSpec* FindField(const RecordSchema& schema, std::string_view key) {
  for (const FieldSpec& field : schema.fields) {
    if (field.key == key) return &field;
  }
  for (const FieldSpec& field : schema.fields) {
    if (EqualsUnderCaseFolding(field.key, key)) return &field;
  }
  return nullptr;
}

std::string_view ExpectedKind(FieldKind kind) {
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

class Binder {
 public:
  explicit Binder(std::string_view body) : reader_(body) {}

  BindOutcome Run(const RecordSchema& schema, void* record) {
    JsonKind kind{};
    if (reader_.PeekValue(&kind)) {
      if (kind == JsonKind::kObject) {
        std::string path;
        BindObject(schema, record, path);
      } else if (kind == JsonKind::kNull) {
        bool ignored = false;
        reader_.ReadLiteral(&ignored);
      } else {
        NoteTypeError(kind, "", "an object");
        reader_.SkipValue();
      }
    }
    reader_.Finish();
    BindOutcome outcome;
    if (!reader_.error().empty()) {
      outcome.syntax_error = reader_.error();
    } else {
      outcome.type_error = std::move(type_error_);
    }
    return outcome;
  }

 private:
  // Binds the object that begins at the reader into `record`; `path` holds
  // the keys that lead to it, joined with ".".
  void BindObject(const RecordSchema& schema, void* record, std::string& path) {
    if (!reader_.BeginObject()) return;
    bool more = false;
    std::string key;
    while (reader_.NextMember(&key, &more) && more) {
      const FieldSpec* field = FindField(schema, key);
      if (field == nullptr) {
        reader_.SkipValue();
        continue;
      }
      const std::size_t outer = path.size();
      if (!path.empty()) path += '.';
      path += field->key;
      BindField(*field, field->locate(record), path);
      path.resize(outer);
    }
  }

  void BindField(const FieldSpec& field, void* member, std::string& path) {
    JsonKind kind{};
    if (!reader_.PeekValue(&kind)) return;
    if (kind == JsonKind::kNull) {
      bool ignored = false;
      reader_.ReadLiteral(&ignored);
      return;
    }
    switch (field.kind) {
      case FieldKind::kText:
        if (kind == JsonKind::kString) {
          auto& text = *static_cast<std::string*>(member);
          text.clear();
          reader_.ReadString(&text);
          return;
        }
        break;
      case FieldKind::kWholeNumber:
        if (kind == JsonKind::kNumber) {
          std::string_view literal;
          if (!reader_.ReadNumber(&literal)) return;
          std::int64_t number = 0;
          const auto [end, error] = std::from_chars(
              literal.data(), literal.data() + literal.size(), number);
          if (error == std::errc() && end == literal.data() + literal.size()) {
            *static_cast<std::int64_t*>(member) = number;
          } else {
            NoteTypeError(kind, path, ExpectedKind(field.kind));
          }
          return;
        }
        break;
      case FieldKind::kFlag:
        if (kind == JsonKind::kBool) {
          reader_.ReadLiteral(static_cast<bool*>(member));
          return;
        }
        break;
      case FieldKind::kRecord:
        if (kind == JsonKind::kObject) {
          BindObject(*field.nested, member, path);
          return;
        }
        break;
    }
    NoteTypeError(kind, path, ExpectedKind(field.kind));
    reader_.SkipValue();
  }

  void NoteTypeError(JsonKind found, std::string_view path,
                     std::string_view expected) {
    if (!type_error_.empty()) return;
    std::string text = "cannot bind ";
    text += JsonKindName(found);
    text += " to ";
    text += path.empty() ? std::string_view("the reply") : path;
    text += ": expected ";
    text += expected;
    type_error_ = std::move(text);
  }

  JsonReader reader_;
  std::string type_error_;  // the first, or empty
};

}  // namespace

BindOutcome BindJsonInto(std::string_view body, const RecordSchema& schema,
                         void* record) {
  return Binder(body).Run(schema, record);
}

}  // namespace querycore
