// A preload library (LD_PRELOAD) for the end-to-end suite's allocation
// failure case, as curl's own torture tests fail each allocation in turn:
// it counts the calls to malloc, calloc and realloc made from the moment
// main() is entered, by every thread, and makes one of them fail.
//
//   VESSEL_FAIL_ALLOCATION=N    the N-th counted allocation returns null
//                               with errno ENOMEM (1 is the first); unset
//                               or 0: none fails, they are only counted.
//   VESSEL_ALLOCATION_REPORT=P  the file P is told, as each happens:
//                               "failed allocation\n" and the stack of the
//                               allocation made to fail; on a fatal signal
//                               (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT),
//                               "signal <number>\n" and the stack of the
//                               thread that took it (the signal then ends
//                               the process as it would have); at exit,
//                               "count <count> <failed>\n": how many
//                               allocations were counted, and 1 when the
//                               N-th came, 0 otherwise. A stack is a frame
//                               a line, in glibc's backtrace_symbols_fd
//                               form.
//
// Counting starts in main() so that the loader's work and the libraries'
// constructors, which run before any code of the program's, are left
// alone. A realloc to size 0 frees and is not counted.
//
// It uses no C++ runtime (it is linked with --as-needed, so that it loads
// none): a program that links its own statically keeps it as it is.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>

// glibc's own allocator, which the wrappers below call (dlsym would
// allocate to find malloc).
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* ptr, std::size_t size);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

using MainFunction = int (*)(int, char**, char**);

unsigned long fail_at = 0;  // 0: none fails; set before main() begins
std::atomic<unsigned long> counted{0};
std::atomic<bool> counting{false};
std::atomic<bool> failed{false};
int report_fd = -1;
MainFunction real_main = nullptr;

void WriteAll(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// "<heading>\n" and the calling thread's stack, a frame a line.
void WriteStack(const char* heading, std::size_t length) {
  WriteAll(report_fd, heading, length);
  void* frames[64];
  const int depth = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, depth, report_fd);
}

bool ShouldFail() {
  if (!counting.load(std::memory_order_acquire)) return false;
  const unsigned long n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (fail_at == 0 || n != fail_at) return false;
  failed.store(true, std::memory_order_relaxed);
  if (report_fd >= 0) {
    static const char kHeading[] = "failed allocation\n";
    WriteStack(kHeading, sizeof kHeading - 1);
  }
  errno = ENOMEM;
  return true;
}

// Appends the decimal digits of `value` at `out` (room for 20); returns
// the end.
char* AppendDigits(unsigned long value, char* out) {
  char reversed[24];
  std::size_t length = 0;
  do {
    reversed[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (length > 0) *out++ = reversed[--length];
  return out;
}

void WriteCount() {
  char line[40] = "count ";
  char* end = AppendDigits(counted.load(std::memory_order_relaxed), line + 6);
  *end++ = ' ';
  *end++ = failed.load(std::memory_order_relaxed) ? '1' : '0';
  *end++ = '\n';
  WriteAll(report_fd, line, static_cast<std::size_t>(end - line));
}

// Nothing here allocates: backtrace() loaded the unwinder before main()
// began, and backtrace_symbols_fd writes straight to the file.
extern "C" void OnFatalSignal(int number) {
  char line[32] = "signal ";
  char* end = AppendDigits(static_cast<unsigned long>(number), line + 7);
  *end++ = '\n';
  WriteStack(line, static_cast<std::size_t>(end - line));
  (void)std::signal(number, SIG_DFL);
  (void)std::raise(number);
}

extern "C" void WriteCountAtExit() { WriteCount(); }

int CountingMain(int argc, char** argv, char** envp) {
  counting.store(true, std::memory_order_release);
  return real_main(argc, argv, envp);
}

void Prepare() {
  if (const char* n = std::getenv("VESSEL_FAIL_ALLOCATION")) {
    fail_at = std::strtoul(n, nullptr, 10);
  }
  const char* report = std::getenv("VESSEL_ALLOCATION_REPORT");
  if (report == nullptr || report[0] == '\0') return;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): open's mode
  report_fd = ::open(report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (report_fd < 0) return;
  void* frame[1];
  (void)::backtrace(frame, 1);  // loads the unwinder, which allocates
  constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
  for (const int fatal : kFatalSignals) {
    (void)std::signal(fatal, &OnFatalSignal);
  }
  // Registered before main() begins, so it runs after every exit handler
  // of the program's.
  (void)std::atexit(&WriteCountAtExit);
}

using StartMain = int (*)(MainFunction, int, char**, void (*)(), void (*)(),
                          void (*)(), void*);

}  // namespace

extern "C" void* malloc(std::size_t size) {
  return ShouldFail() ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(std::size_t nmemb, std::size_t size) {
  return ShouldFail() ? nullptr : __libc_calloc(nmemb, size);
}

extern "C" void* realloc(void* ptr, std::size_t size) {
  if (size != 0 && ShouldFail()) return nullptr;
  return __libc_realloc(ptr, size);
}

// The C library's start files hand the program's main() to this.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" int __libc_start_main(MainFunction main, int argc, char** argv,
                                 void (*init)(), void (*fini)(),
                                 void (*rtld_fini)(), void* stack_end) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
  auto start =
      reinterpret_cast<StartMain>(::dlsym(RTLD_NEXT, "__libc_start_main"));
  if (start == nullptr) std::abort();
  real_main = main;
  Prepare();
  return start(&CountingMain, argc, argv, init, fini, rtld_fini, stack_end);
}
