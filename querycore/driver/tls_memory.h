// OpenSSL made ready for a shortage of memory.
#pragma once

namespace querycore {

/// To be called before OpenSSL's first allocation. From then on OpenSSL
/// allocates through the program, and an allocation that fails ends the
/// run at once with the shortage line (FatalExitAtOnce with
/// ShortageMessage); should OpenSSL have allocated already, it keeps its
/// own allocator (which can be chosen only before). And OpenSSL registers
/// no exit handler: its clean-up at exit allocates, and a shortage there
/// would turn a finished run into a failure. False when OpenSSL cannot be
/// set up.
bool ReadyTlsLibraryForShortage() noexcept;

}  // namespace querycore
