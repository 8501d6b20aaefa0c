// Percent-encoding (RFC 3986, section 2.1): one encoder, told by a named
// byte set which bytes stay as they are, and its decoder.
#pragma once

#include <string>
#include <string_view>

#include "char_classes.h"

namespace querycore {

/// Appends `text` to `out` with every byte outside `kept` written as "%XX"
/// (upper-case hex digits, as RFC 3986 recommends).
void AppendPercentEncoded(std::string& out, std::string_view text,
                          const ByteSet& kept);

/// `text` with every byte outside `kept` written as "%XX".
std::string PercentEncoded(std::string_view text, const ByteSet& kept);

/// `text` with each "%XX" (hex digits in either case) decoded once; a '%'
/// that two hex digits do not follow stays as it is.
std::string PercentDecoded(std::string_view text);

}  // namespace querycore
