#include "querycore/output.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace querycore {
namespace {

// Writes all of `bytes` to `fd`; false with errno set on failure.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

void WriteOut(std::string_view bytes) {
  if (const int error = TryWriteOut(bytes); error != 0) {
    ExitForFailedWrite(error);
  }
}

int TryWriteOut(std::string_view bytes) {
  return WriteAll(STDOUT_FILENO, bytes) ? 0 : errno;
}

void ExitForFailedWrite(int error) {
  if (error == EPIPE) {
    // SIGPIPE may be ignored (by the HTTP library during a transfer, or by
    // whoever started us); end the run as a reader-less pipe always does.
    (void)std::signal(SIGPIPE, SIG_DFL);
    (void)std::raise(SIGPIPE);
  }
  FatalExit(std::string("write /dev/stdout: ") + std::strerror(error));
}

std::string LabelledLine(std::string_view label, std::string_view value) {
  std::string line;
  line.reserve(label.size() + value.size() + 2);
  line.append(label);
  line += ' ';
  line.append(value);
  line += '\n';
  return line;
}

std::string LabelledLine(std::string_view label, std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return LabelledLine(label, std::string_view(digits, result.ptr - digits));
}

void PrintLabelled(std::string_view label, std::string_view value) {
  WriteOut(LabelledLine(label, value));
}

void PrintLabelled(std::string_view label, std::int64_t value) {
  WriteOut(LabelledLine(label, value));
}

void FatalExit(std::string_view message) {
  std::string line(32, '\0');
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::tzset();
  if (::localtime_r(&now, &local) == nullptr) local = std::tm{};
  line.resize(
      std::strftime(line.data(), line.size(), "%Y/%m/%d %H:%M:%S ", &local));
  line.append(message);
  if (line.back() != '\n') line += '\n';
  WriteAll(STDERR_FILENO, line);
  std::exit(1);
}

}  // namespace querycore
