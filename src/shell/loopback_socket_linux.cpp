/*
 * Implements the socket calls with poll, recv and send; a signal makes a read or write start over,
 * but ends a wait early with No.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "shell/loopback_socket.hpp"

namespace orvanta::shell {

Ready WaitSocket(socket_t sock, bool write, std::chrono::milliseconds within) {
  pollfd p{.fd = sock, .events = static_cast<short>(write ? POLLOUT : POLLIN), .revents = 0};
  // Capped because poll takes an int: a larger count could turn negative, which means no time
  // limit.
  int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(within.count(), INT_MAX)));
  if (n < 0) return errno == EINTR ? Ready::No : Ready::Failed;
  // Yes also covers a hang-up or socket error, which the next read or write then reports.
  return n == 0 ? Ready::No : Ready::Yes;
}

long ReadSocket(socket_t sock, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(sock, buf, size, 0);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool PeerEnded(socket_t sock) {
  if (WaitSocket(sock, false, std::chrono::milliseconds(0)) != Ready::Yes) return false;
  char c = 0;
  // Peeking leaves the byte for the next ReadSocket; while unread bytes remain, a peer that has
  // closed still counts as present.
  ssize_t n = ::recv(sock, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

long WriteSocket(socket_t sock, const char* data, size_t size) {
  for (;;) {
    ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

void WidenListenQueue(socket_t sock) { ::listen(sock, SOMAXCONN); }

void EndSocket(socket_t sock) { ::shutdown(sock, SHUT_RDWR); }

void CloseSocket(socket_t sock) { ::close(sock); }

}  // namespace orvanta::shell
