// The sockets libcurl has opened for an exchange, kept so that a stalled
// reply's connections can be shut down from outside libcurl.
#pragma once

#include <sys/types.h>

#include <vector>

namespace querycore {

class OpenSockets {
 public:
  /// `fd` was opened: it is known by its device and inode as well as its
  /// number.
  void Record(int fd);
  /// `fd` is about to be closed.
  void Forget(int fd);
  /// Shuts every recorded socket down, so that a read in progress on one
  /// returns at once. A number the system has since given to another file
  /// (one closed without Forget) is left alone.
  void ShutDownAll() const;

 private:
  struct Socket {
    int fd;
    dev_t device;
    ino_t inode;
  };
  std::vector<Socket> sockets_;
};

}  // namespace querycore
