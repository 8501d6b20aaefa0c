// A second opinion on JSON for the fuzz targets, from nlohmann's parser:
// whether a text is JSON at all, and what binding it into a record must
// give when the binding rules are followed on nlohmann's parse events.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "querycore/record_binding.h"

namespace fuzz {

/// nlohmann's verdict on a text, made strict where nlohmann is lenient.
enum class Verdict {
  kAccepted,
  kRejected,
  /// The text holds a number too large for a double, which nlohmann refuses
  /// and JSON allows; what follows it went unread.
  kUndecided,
};

struct Judgement {
  Verdict verdict = Verdict::kUndecided;
  /// The deepest nesting of arrays and objects in the text.
  std::size_t depth = 0;
  /// The first type error binding met, "" when none (ReferenceBind only).
  std::string type_error;
};

/// Judges `text`, which must be well-formed UTF-8. A lone surrogate escape,
/// which nlohmann refuses and the reader takes as U+FFFD, is read as
/// "\uFFFD". A raw NUL byte (which nlohmann takes for the end of the text)
/// and a leading byte-order mark (which it skips) are not JSON.
Judgement JudgeJson(std::string_view text);

/// Judges `text` as JudgeJson does, and binds it into the record at
/// `record`, described by `schema`, by following the binding rules on the
/// values nlohmann reads. The record may be partly written when the text is
/// not accepted.
Judgement ReferenceBind(std::string_view text,
                        const querycore::RecordSchema& schema, void* record);

/// The row of `schema` that a reply's `key` (well-formed UTF-8) binds to,
/// or null: an exact match first, then one under simple case folding.
const querycore::FieldSpec* FindRow(const querycore::RecordSchema& schema,
                                    std::string_view key);

/// The binder's text for a `json_kind` value ("string", "number", ...) met
/// where the member at `path` ("" for the record itself) of `kind` goes.
std::string TypeErrorText(std::string_view json_kind, std::string_view path,
                          querycore::FieldKind kind);

}  // namespace fuzz
