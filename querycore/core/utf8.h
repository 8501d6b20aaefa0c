// UTF-8 sequences: how long a well-formed one is, what it encodes, and how
// to write a code point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace querycore {

/// Length of the well-formed UTF-8 sequence at the start of `text` (which
/// begins with a byte >= 0x80), or 0 when there is none: overlong forms,
/// encoded surrogates and code points past U+10FFFF are not well formed.
std::size_t Utf8SequenceLength(std::string_view text);

/// The code point of `sequence`, a well-formed sequence of 2 to 4 bytes.
char32_t DecodeUtf8Sequence(std::string_view sequence);

/// Appends the UTF-8 form of `code` (at most U+10FFFF) to `out`.
void AppendUtf8(std::string& out, std::uint32_t code);

}  // namespace querycore
