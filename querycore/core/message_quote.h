// Quoting text for an error message: what a user reads must show every
// byte unambiguously, and nothing may act on the terminal.
#pragma once

#include <string>
#include <string_view>

namespace querycore {

/// Whether `code` is shown as it is in a quoted message: a letter, mark,
/// number, punctuation character or symbol, or the ASCII space.
bool IsPrintableCodePoint(char32_t code);

/// `text` in double quotes. Printable characters (non-ASCII ones included)
/// stay as they are; a quote or backslash gets a backslash; other
/// characters are escaped as \a \b \f \n \r \t \v, \xNN below U+0080,
/// \uNNNN or \UNNNNNNNN above; a byte that is not part of well-formed UTF-8
/// is written \xNN.
std::string QuoteForMessage(std::string_view text);

}  // namespace querycore
