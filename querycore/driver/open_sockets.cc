/*
 * Stores the identity fstat reports for each descriptor and compares it again before a shutdown;
 * nothing here closes a descriptor.
 */
#include "open_sockets.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>

namespace querycore {

void OpenSockets::Record(int fd) {
  struct stat opened = {};
  if (::fstat(fd, &opened) == 0) {
    sockets_.push_back({fd, opened.st_dev, opened.st_ino});
  }
}

void OpenSockets::Forget(int fd) {
  // Erases all entries with this number, so a stale one from an unreported close goes too.
  std::erase_if(sockets_, [fd](const Socket& open) { return open.fd == fd; });
}

void OpenSockets::ShutDownAll() const {
  for (const Socket& open : sockets_) {
    struct stat now_open = {};
    if (::fstat(open.fd, &now_open) == 0 && now_open.st_dev == open.device &&
        now_open.st_ino == open.inode) {
      ::shutdown(open.fd, SHUT_RDWR);
    }
  }
}

}  // namespace querycore
