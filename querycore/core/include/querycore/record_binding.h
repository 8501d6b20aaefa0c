// Binding a JSON reply to a plain record through a fixed table of JSON key,
// kind and member.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace querycore {

/// What a record member holds, and so which JSON value it accepts.
enum class FieldKind {
  kText,         ///< a JSON string, escapes decoded, bad UTF-8 made U+FFFD
  kWholeNumber,  ///< a JSON integer within the signed 64-bit range
  kFlag,         ///< true or false
  kRecord,       ///< a JSON object, bound by the nested record's own table
};

struct RecordSchema;

/// One row of a record's key table.
struct FieldSpec {
  std::string_view key;  ///< the JSON key, as the service spells it (ASCII)
  FieldKind kind;
  void* (*locate)(void* record);  ///< the member inside a record
  const RecordSchema* nested;     ///< the nested record's table (kRecord only)
};

/// A record's key table.
struct RecordSchema {
  std::span<const FieldSpec> fields;
};

namespace internal {
template <class>
struct MemberOf;
template <class Record, class Type>
struct MemberOf<Type Record::*> {
  using RecordType = Record;
  using MemberType = Type;
};
template <auto Member>
void* LocateMember(void* record) {
  using Record = typename MemberOf<decltype(Member)>::RecordType;
  return &(static_cast<Record*>(record)->*Member);
}
}  // namespace internal

/// A key-table row binding `key` to the text, number or flag `Member`.
template <auto Member>
constexpr FieldSpec Bind(std::string_view key) {
  using Type = typename internal::MemberOf<decltype(Member)>::MemberType;
  static_assert(std::is_same_v<Type, std::string> ||
                    std::is_same_v<Type, std::int64_t> ||
                    std::is_same_v<Type, bool>,
                "members are texts, 64-bit whole numbers or flags");
  constexpr FieldKind kind =
      std::is_same_v<Type, std::string> ? FieldKind::kText
      : std::is_same_v<Type, bool>      ? FieldKind::kFlag
                                        : FieldKind::kWholeNumber;
  return {key, kind, &internal::LocateMember<Member>, nullptr};
}

/// A key-table row binding `key` to the nested record `Member`.
template <auto Member>
constexpr FieldSpec Bind(std::string_view key, const RecordSchema& nested) {
  return {key, FieldKind::kRecord, &internal::LocateMember<Member>, &nested};
}

/// What binding found: a syntax error (nothing may be used then), and the
/// first type error. Empty texts mean none.
struct BindOutcome {
  std::string syntax_error;
  std::string type_error;
};

/// Binds `body` into the record at `record`, described by `schema`. The
/// body must be exactly one JSON text; a syntax error is reported before a
/// type error. Type errors do not stop the binding; the first is reported.
/// On a syntax error the record may be partly written: use BindJson.
BindOutcome BindJsonInto(std::string_view body, const RecordSchema& schema,
                         void* record);

/// Binds `body` into `record`. A body that is not valid JSON leaves the
/// record untouched. False, with the error's text in `err`, on a syntax
/// error or a type error.
template <class Record>
bool BindJson(std::string_view body, const RecordSchema& schema, Record& record,
              std::string* err) {
  Record scratch = record;
  BindOutcome outcome = BindJsonInto(body, schema, &scratch);
  if (!outcome.syntax_error.empty()) {
    *err = std::move(outcome.syntax_error);
    return false;
  }
  record = std::move(scratch);
  if (!outcome.type_error.empty()) {
    *err = std::move(outcome.type_error);
    return false;
  }
  return true;
}

}  // namespace querycore
