#include "record_json.h"

#include <array>

#include "json_oracle.h"
#include "utf8_check.h"

namespace fuzz {
namespace {

using querycore::FieldKind;
using querycore::FieldSpec;
using querycore::RecordSchema;

constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kLongS = "\xC5\xBF";       // U+017F
constexpr std::string_view kKelvin = "\xE2\x84\xAA";  // U+212A

// Values of every kind, for members that bind to nothing.
constexpr std::array<std::string_view, 7> kUnknownValues = {
    "\"s\"",
    "-1.5e3",
    "true",
    "null",
    "[]",
    R"({"name":[1],"Pid":"x","state":{}})",
    R"([{"state":1},"\ud800",[[]]])",
};

void AppendUnitEscape(std::string& out, char32_t unit, bool upper) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    const char digit = kHex[(unit >> shift) & 0xF];
    out += upper && digit >= 'a' ? static_cast<char>(digit - 'a' + 'A') : digit;
  }
}

// A code point as "\uXXXX", or as a surrogate pair past U+FFFF.
void AppendCodeEscape(std::string& out, char32_t code, bool upper) {
  if (code < 0x10000) {
    AppendUnitEscape(out, code, upper);
    return;
  }
  code -= 0x10000;
  AppendUnitEscape(out, 0xD800 + (code >> 10), upper);
  AppendUnitEscape(out, 0xDC00 + (code & 0x3FF), upper);
}

char ShortEscape(char32_t code) {
  switch (code) {
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// `text` as a JSON string; with `choices`, characters that need no escape
// are sometimes escaped, and escapes take their other forms.
void AppendString(std::string& out, std::string_view text, Choices* choices) {
  auto draw = [&](std::uint64_t n) {
    return choices != nullptr && choices->OneIn(n);
  };
  out += '"';
  while (!text.empty()) {
    char32_t code = 0;
    std::size_t length = DecodeUtf8(text, &code);
    if (length == 0) {
      // Not UTF-8: kept as it is (bound text never holds such a byte).
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    const std::string_view raw = text.substr(0, length);
    text.remove_prefix(length);
    const bool upper = draw(2);
    if (code == '"' || code == '\\' || (code == '/' && draw(2))) {
      if (draw(3)) {
        AppendCodeEscape(out, code, upper);
      } else {
        out += '\\';
        out += static_cast<char>(code);
      }
    } else if (code < 0x20) {
      const char short_form = ShortEscape(code);
      if (short_form != 0 && !draw(3)) {
        out += '\\';
        out += short_form;
      } else {
        AppendCodeEscape(out, code, upper);
      }
    } else if (draw(4)) {
      AppendCodeEscape(out, code, upper);
    } else {
      out.append(raw);
    }
  }
  out += '"';
}

// A spelling of `row`'s key that binds to the same row: with `choices`,
// letters change case, and "s" and "k" may become U+017F and U+212A.
std::string KeySpelling(const RecordSchema& schema, const FieldSpec& row,
                        Choices* choices) {
  if (choices == nullptr) return std::string(row.key);
  std::string key;
  for (const char c : row.key) {
    const char lower =
        c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    const bool letter = lower >= 'a' && lower <= 'z';
    if (lower == 's' && choices->OneIn(6)) {
      key += kLongS;
    } else if (lower == 'k' && choices->OneIn(6)) {
      key += kKelvin;
    } else if (letter && choices->OneIn(2)) {
      key += c == lower ? static_cast<char>(c - 'a' + 'A') : lower;
    } else {
      key += c;
    }
  }
  // A table whose keys differ only in case would take this for another row.
  return FindRow(schema, key) == &row ? key : std::string(row.key);
}

void AppendSpace(std::string& out, Choices* choices) {
  constexpr std::string_view kSpace = " \t\n\r";
  if (choices != nullptr && choices->OneIn(4)) {
    out += kSpace[choices->Below(kSpace.size())];
  }
}

// Another value of `row`'s kind, or null.
std::string_view EarlierValue(const FieldSpec& row, Choices* choices) {
  if (choices->OneIn(3)) return "null";
  switch (row.kind) {
    case FieldKind::kText:
      return "\"earlier\"";
    case FieldKind::kWholeNumber:
      return "-7";
    case FieldKind::kFlag:
      return choices->OneIn(2) ? "true" : "false";
    case FieldKind::kRecord:
      return "{}";
  }
  return "null";
}

void AppendRecord(std::string& out, const RecordSchema& schema, void* record,
                  Choices* choices);

void AppendValue(std::string& out, const FieldSpec& row, void* record,
                 Choices* choices) {
  void* member = row.locate(record);
  switch (row.kind) {
    case FieldKind::kText:
      AppendString(out, *static_cast<const std::string*>(member), choices);
      break;
    case FieldKind::kWholeNumber:
      out += std::to_string(*static_cast<const std::int64_t*>(member));
      break;
    case FieldKind::kFlag:
      out += *static_cast<const bool*>(member) ? "true" : "false";
      break;
    case FieldKind::kRecord:
      AppendRecord(out, *row.nested, member, choices);
      break;
  }
}

void AppendRecord(std::string& out, const RecordSchema& schema, void* record,
                  Choices* choices) {
  const std::vector<std::string> unknown =
      choices == nullptr ? std::vector<std::string>{} : UnknownKeys(schema);
  bool first = true;
  // Opens a member: the separator, the key and the colon.
  auto key = [&](std::string_view spelling) {
    if (!first) out += ',';
    first = false;
    AppendSpace(out, choices);
    AppendString(out, spelling, choices);
    AppendSpace(out, choices);
    out += ':';
    AppendSpace(out, choices);
  };
  auto unknown_member = [&] {
    if (unknown.empty() || !choices->OneIn(3)) return;
    key(unknown[choices->Below(unknown.size())]);
    out += kUnknownValues[choices->Below(kUnknownValues.size())];
  };

  out += '{';
  for (const FieldSpec& row : schema.fields) {
    if (choices != nullptr) {
      unknown_member();
      if (choices->OneIn(4)) {
        key(KeySpelling(schema, row, choices));
        out += EarlierValue(row, choices);
      }
    }
    key(KeySpelling(schema, row, choices));
    AppendValue(out, row, record, choices);
    if (choices != nullptr && choices->OneIn(5)) {
      key(KeySpelling(schema, row, choices));
      out += "null";  // keeps the value just set
    }
  }
  if (choices != nullptr) unknown_member();
  AppendSpace(out, choices);
  out += '}';
}

}  // namespace

std::uint64_t Choices::Next() {
  // SplitMix64.
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

void ForEachText(const RecordSchema& schema, void* record,
                 const std::function<void(std::string&)>& visit) {
  for (const FieldSpec& row : schema.fields) {
    if (row.kind == FieldKind::kText) {
      visit(*static_cast<std::string*>(row.locate(record)));
    } else if (row.kind == FieldKind::kRecord) {
      ForEachText(*row.nested, row.locate(record), visit);
    }
  }
}

std::vector<std::pair<std::string, FieldKind>> KeyPaths(
    const RecordSchema& schema) {
  std::vector<std::pair<std::string, FieldKind>> paths = {
      {"", FieldKind::kRecord}};
  for (const FieldSpec& row : schema.fields) {
    paths.emplace_back(row.key, row.kind);
    if (row.kind != FieldKind::kRecord) continue;
    for (const auto& [path, kind] : KeyPaths(*row.nested)) {
      if (!path.empty())
        paths.emplace_back(std::string(row.key) + "." + path, kind);
    }
  }
  return paths;
}

std::vector<std::string> UnknownKeys(const RecordSchema& schema) {
  std::vector<std::string> candidates = {""};
  for (const FieldSpec& row : schema.fields) {
    candidates.push_back(std::string(row.key) + "_");
    if (row.kind != FieldKind::kRecord) continue;
    for (const FieldSpec& inner : row.nested->fields) {
      candidates.emplace_back(inner.key);
    }
  }
  std::vector<std::string> unknown;
  for (std::string& key : candidates) {
    if (FindRow(schema, key) == nullptr) unknown.push_back(std::move(key));
  }
  return unknown;
}

std::string Quoted(std::string_view text) {
  std::string out;
  AppendString(out, text, nullptr);
  return out;
}

std::string WriteRecord(const RecordSchema& schema, void* record,
                        Choices* choices) {
  std::string out;
  AppendRecord(out, schema, record, choices);
  return out;
}

}  // namespace fuzz
