// What the fatal line says when an allocation fails. The line that reports
// a shortage of memory must need none itself, so its text is made ready
// before the step it names: "out of memory" until the exchange begins and
// after the status line; "Get "<url>": out of memory" while the request to
// <url> is under way, in the form of every other exchange failure.
#pragma once

#include <string_view>

namespace querycore {

/// From now on, a failed allocation is reported for the request to `url`.
/// Making that text allocates too: when it fails, the text stays as it was
/// and the failure goes on to the caller.
void ReportShortageDuring(std::string_view url);

/// From now on, a failed allocation is reported as the plain cause: once
/// the status line is out, a failure's message is its cause alone.
void ReportShortagePlainly() noexcept;

/// The message for a failed allocation now. It stays valid until the next
/// call of ReportShortageDuring or ReportShortagePlainly.
std::string_view ShortageMessage() noexcept;

}  // namespace querycore
