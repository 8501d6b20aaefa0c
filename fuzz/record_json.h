// Records written back out as JSON, and walks over a key table, for the fuzz
// targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "querycore/record_binding.h"

namespace fuzz {

/// Calls `visit` with each text member of the record at `record`, described
/// by `schema`, those of its nested records included.
void ForEachText(const querycore::RecordSchema& schema, void* record,
                 const std::function<void(std::string&)>& visit);

/// Each key path of `schema` ("state.Pid") with the kind of its member,
/// and "" for the record itself.
std::vector<std::pair<std::string, querycore::FieldKind>> KeyPaths(
    const querycore::RecordSchema& schema);

/// Keys that bind to no row of `schema`: its own keys with "_" added, those
/// of the records nested in it, and the empty key.
std::vector<std::string> UnknownKeys(const querycore::RecordSchema& schema);

/// `text` as a JSON string: quote, backslash and control characters
/// escaped, all else as it is.
std::string Quoted(std::string_view text);

/// Draws the choices of a varied writing; the same seed draws the same.
class Choices {
 public:
  explicit Choices(std::uint64_t seed) : state_(seed) {}
  /// True about once in `n` draws.
  bool OneIn(std::uint64_t n) { return Next() % n == 0; }
  /// One of 0 .. n-1.
  std::size_t Below(std::size_t n) { return Next() % n; }

 private:
  std::uint64_t Next();
  std::uint64_t state_;
};

/// The record at `record`, described by `schema`, as a JSON object that
/// sets every member. With `choices`, keys come in other letter cases (long
/// s and Kelvin sign included), unknown members and earlier values stand
/// between the members, null follows some of them, and characters are
/// escaped in other ways: all of which binds to the same record.
std::string WriteRecord(const querycore::RecordSchema& schema, void* record,
                        Choices* choices);

}  // namespace fuzz
