#include "querycore/record_binding.h"

#include <charconv>

#include "ascii.h"
#include "json_reader.h"

namespace querycore {
namespace {

// The row for `key`: an exact match first, then one that ignores letter
// case. Case is folded for ASCII letters only, so a key holding other
// letters matches only when spelled exactly.
const FieldSpec* FindField(const RecordSchema& schema, std::string_view key) {
  for (const FieldSpec& field : schema.fields) {
    if (field.key == key) return &field;
  }
  for (const FieldSpec& field : schema.fields) {
    if (EqualsIgnoringAsciiCase(field.key, key)) return &field;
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
    if (reader_.PeekValue(kind)) {
      if (kind == JsonKind::kObject) {
        std::string path;
        BindObject(schema, record, path);
      } else if (kind == JsonKind::kNull) {
        bool ignored = false;
        reader_.ReadLiteral(ignored);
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
    bool first = true;
    bool more = false;
    std::string key;
    while (reader_.NextMember(first, more, key) && more) {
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
    if (!reader_.PeekValue(kind)) return;
    if (kind == JsonKind::kNull) {
      bool ignored = false;
      reader_.ReadLiteral(ignored);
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
          if (!reader_.ReadNumber(literal)) return;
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
          reader_.ReadLiteral(*static_cast<bool*>(member));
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
    if (type_error_) return;
    std::string text = "cannot bind ";
    text += JsonKindName(found);
    text += " to ";
    text += path.empty() ? std::string_view("the reply") : path;
    text += ": expected ";
    text += expected;
    type_error_ = std::move(text);
  }

  JsonReader reader_;
  BindError type_error_;
};

}  // namespace

BindOutcome BindJsonInto(std::string_view body, const RecordSchema& schema,
                         void* record) {
  return Binder(body).Run(schema, record);
}

}  // namespace querycore
