#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>

#include "shell/loopback_socket.hpp"

namespace orvanta::shell {

Ready WaitSocket(socket_t sock, bool write, std::chrono::milliseconds within) {
  pollfd p{.fd = sock, .events = static_cast<short>(write ? POLLOUT : POLLIN), .revents = 0};
  int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(within.count(), INT_MAX)));
  if (n < 0) return errno == EINTR ? Ready::No : Ready::Failed;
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

void SocketAddress(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(sock, sa, &len) : ::getsockname(sock, sa, &len)) != 0) return;
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) == nullptr) return;
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    if (::inet_ntop(AF_INET6, &in6->sin6_addr, text.data(), text.size()) == nullptr) return;
    port = ntohs(in6->sin6_port);
  } else {
    return;
  }
  ip = text.data();
}

}  // namespace orvanta::shell
