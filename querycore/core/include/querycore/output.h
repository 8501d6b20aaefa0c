// The program's own output: unbuffered report lines on standard output and
// the one fatal line on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace querycore {

/// Writes `bytes` to standard output at once, with no buffering, so that
/// everything printed is out before the next step begins (or, inside
/// GatherOutput, adds them to what it gathers). A write that fails ends the
/// run: a closed pipe the Unix way (SIGPIPE), any other error through
/// FatalExit.
void WriteOut(std::string_view bytes);

/// Runs `print`, gathering what it writes through WriteOut (and
/// PrintLabelled) instead of writing it, and returns those bytes: a step's
/// output written with one WriteOut is either all out or none of it.
std::string GatherOutput(const std::function<void()>& print);

/// Writes `bytes` as WriteOut does, but gives the write's errno on failure
/// (0 on success) instead of ending the run: for a write made where the run
/// must not end (inside a library's callback).
[[nodiscard]] int TryWriteOut(std::string_view bytes);

/// Ends the run for a write to standard output that failed with `error`,
/// as WriteOut does.
[[noreturn]] void ExitForFailedWrite(int error);

/// "label value\n": the label, one space, the value verbatim, a line feed.
std::string LabelledLine(std::string_view label, std::string_view value);
/// "label number\n", the number in decimal.
std::string LabelledLine(std::string_view label, std::int64_t value);

/// Writes LabelledLine(label, value).
void PrintLabelled(std::string_view label, std::string_view value);
/// Writes LabelledLine(label, value), the number in decimal.
void PrintLabelled(std::string_view label, std::int64_t value);

/// Writes "YYYY/MM/DD HH:MM:SS message" (local time) and a line feed unless
/// the message ends with one to standard error, then ends the process with
/// exit status 1. It allocates no memory.
[[noreturn]] void FatalExit(std::string_view message);
/// FatalExit for the message `message` followed by `more`.
[[noreturn]] void FatalExit(std::string_view message, std::string_view more);
/// FatalExit for a failure met deep inside a library, part way through its
/// own work: the process ends without running exit handlers, as a
/// library's handler run then could wait on a lock the library holds.
[[noreturn]] void FatalExitAtOnce(std::string_view message) noexcept;

}  // namespace querycore
