/*
 * Wraps Winsock calls on one socket so that callers see plain results: a three-way readiness, a
 * byte count or -1. PeerEnded builds on WaitSocket and peeks once a zero-wait poll has reported
 * the socket ready.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "shell/loopback_socket.hpp"

namespace orvanta::shell {

namespace {
// recv and send take an int length, so a larger size is cut to INT_MAX and the transfer is
// partial.
int clampInt(size_t n) { return static_cast<int>(n > INT_MAX ? INT_MAX : n); }
}  // namespace

Ready WaitSocket(socket_t sock, bool write, std::chrono::milliseconds within) {
  WSAPOLLFD p{};
  p.fd = sock;
  p.events = static_cast<SHORT>(write ? POLLWRNORM : POLLRDNORM);
  int n = ::WSAPoll(&p, 1, static_cast<INT>(std::min<long long>(within.count(), INT_MAX)));
  if (n == SOCKET_ERROR) return Ready::Failed;
  return n == 0 ? Ready::No : Ready::Yes;
}

long ReadSocket(socket_t sock, char* buf, size_t size) {
  int n = ::recv(sock, buf, clampInt(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

bool PeerEnded(socket_t sock) {
  if (WaitSocket(sock, false, std::chrono::milliseconds(0)) != Ready::Yes) return false;
  char c = 0;
  // MSG_PEEK leaves the byte queued for the next ReadSocket.
  int n = ::recv(sock, &c, 1, MSG_PEEK);
  return n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

long WriteSocket(socket_t sock, const char* data, size_t size) {
  int n = ::send(sock, data, clampInt(size), 0);
  return n == SOCKET_ERROR ? -1 : n;
}

void WidenListenQueue(socket_t sock) { ::listen(sock, SOMAXCONN); }

void EndSocket(socket_t sock) { ::shutdown(sock, SD_BOTH); }

void CloseSocket(socket_t sock) { ::closesocket(sock); }

}  // namespace orvanta::shell
