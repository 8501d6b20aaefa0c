#include "open_sockets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace querycore {
namespace {

// Whether a byte written at one end of the pair reaches the other.
bool Carries(const std::array<int, 2>& pair) {
  char byte = 'x';
  return ::send(pair[0], &byte, 1, MSG_NOSIGNAL) == 1 &&
         ::read(pair[1], &byte, 1) == 1;
}

std::array<int, 2> SocketPair() {
  std::array<int, 2> pair{-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()), 0);
  return pair;
}

void Close(const std::array<int, 2>& pair) {
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(OpenSockets, ShutsARecordedSocketDown) {
  const std::array<int, 2> pair = SocketPair();
  OpenSockets sockets;
  sockets.Record(pair[0]);
  ASSERT_TRUE(Carries(pair));
  sockets.ShutDownAll();
  EXPECT_FALSE(Carries(pair));
  Close(pair);
}

TEST(OpenSockets, LeavesAloneAnotherFileGivenTheNumberOfOneClosed) {
  const std::array<int, 2> first = SocketPair();
  OpenSockets sockets;
  sockets.Record(first[0]);
  const int number = first[0];
  Close(first);  // closed behind the record's back
  // The system gives the lowest free numbers: the new pair's first end
  // takes the number the record still holds.
  const std::array<int, 2> second = SocketPair();
  ASSERT_EQ(second[0], number);
  sockets.ShutDownAll();
  EXPECT_TRUE(Carries(second));
  Close(second);
}

TEST(OpenSockets, ForgetsASocketAboutToClose) {
  const std::array<int, 2> pair = SocketPair();
  OpenSockets sockets;
  sockets.Record(pair[0]);
  sockets.Forget(pair[0]);
  sockets.ShutDownAll();
  EXPECT_TRUE(Carries(pair));
  Close(pair);
}

}  // namespace
}  // namespace querycore
