#include "tls_memory.h"

#include <openssl/crypto.h>

#include <cstdlib>

#include "out_of_memory.h"
#include "querycore/output.h"

namespace querycore {
namespace {

// OpenSSL 3.5 does not come through a failed allocation of its own: the
// error it raises for it re-enters its one-time set-up when the failure is
// in that set-up (the run waits on itself for ever), and some of its
// callers go on with the object they could not make (crashes seen in
// CONF_modules_load and SSL_set0_rbio). So a failed allocation never
// reaches OpenSSL: the run ends there, in the program's words, without
// exit handlers, which could wait on a lock OpenSSL holds at that moment.
[[noreturn]] void EndForShortage() noexcept {
  FatalExitAtOnce(ShortageMessage());
}

void* Allocate(std::size_t size, const char* /*file*/, int /*line*/) noexcept {
  void* block = std::malloc(size);
  // OpenSSL takes a null block for a size of 0 as no failure.
  if (block == nullptr && size != 0) EndForShortage();
  return block;
}

// CRYPTO_realloc's own contract: null is a fresh allocation, size 0 frees.
void* Reallocate(void* block, std::size_t size, const char* file,
                 int line) noexcept {
  if (block == nullptr) return Allocate(size, file, line);
  if (size == 0) {
    std::free(block);
    return nullptr;
  }
  void* moved = std::realloc(block, size);
  if (moved == nullptr) EndForShortage();
  return moved;
}

void Free(void* block, const char* /*file*/, int /*line*/) noexcept {
  std::free(block);
}

}  // namespace

bool ReadyTlsLibraryForShortage() noexcept {
  (void)CRYPTO_set_mem_functions(&Allocate, &Reallocate, &Free);
  // The first set-up call decides whether OpenSSL registers its exit
  // handler; without it, what OpenSSL holds at exit goes with the process.
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

}  // namespace querycore
