#include "querycore/output.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <utility>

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

// Writes every piece, in order, to `fd`; false with errno set on failure.
bool WriteAll(int fd, std::span<iovec> pieces) {
  while (!pieces.empty()) {
    const ssize_t written =
        ::writev(fd, pieces.data(), static_cast<int>(pieces.size()));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (!pieces.empty() && left >= pieces.front().iov_len) {
      left -= pieces.front().iov_len;
      pieces = pieces.subspan(1);
    }
    if (!pieces.empty()) {
      pieces.front().iov_base =
          static_cast<char*>(pieces.front().iov_base) + left;
      pieces.front().iov_len -= left;
    }
  }
  return true;
}

// Where WriteOut puts its bytes while GatherOutput runs; null otherwise.
std::string* gathered = nullptr;

}  // namespace

void WriteOut(std::string_view bytes) {
  if (gathered != nullptr) {
    gathered->append(bytes);
    return;
  }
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
  FatalExit("write /dev/stdout: ", std::strerror(error));
}

std::string GatherOutput(const std::function<void()>& print) {
  std::string bytes;
  std::string* const outer = std::exchange(gathered, &bytes);
  struct Restore {
    std::string* outer;
    ~Restore() { gathered = outer; }
  } restore{outer};
  print();
  return bytes;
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

namespace {

// Formatted on the stack and written with one writev, so that the line
// that reports a shortage of memory needs none.
void WriteFatalLine(std::string_view message, std::string_view more) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The zone may have come from .env. Once read, asking again for the same
  // TZ reads nothing; a zone that cannot be read is taken as UTC.
  ::tzset();
  if (::localtime_r(&now, &local) == nullptr) local = std::tm{};
  const std::size_t stamp_size =
      std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  const std::string_view last = more.empty() ? message : more;
  const bool ends_line = !last.empty() && last.back() == '\n';
  char line_feed = '\n';
  iovec pieces[] = {
      {stamp, stamp_size},
      {const_cast<char*>(message.data()), message.size()},
      {const_cast<char*>(more.data()), more.size()},
      {&line_feed, ends_line ? 0U : 1U},
  };
  WriteAll(STDERR_FILENO, pieces);
}

}  // namespace

void FatalExit(std::string_view message) { FatalExit(message, {}); }

void FatalExit(std::string_view message, std::string_view more) {
  WriteFatalLine(message, more);
  std::exit(1);
}

void FatalExitAtOnce(std::string_view message) noexcept {
  WriteFatalLine(message, {});
  ::_exit(1);
}

}  // namespace querycore
