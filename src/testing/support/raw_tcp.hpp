#pragma once

// A loopback TCP connection that sends whatever a test gives it, for the
// requests no HTTP client would send: floods, half-open heads, hostile
// bodies. Every wait is bounded.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>
#include <string_view>

namespace orvanta::testing {

class RawConnection {
 public:
#ifdef _WIN32
  using Socket = SOCKET;
  static constexpr Socket kNone = INVALID_SOCKET;
#else
  using Socket = int;
  static constexpr Socket kNone = -1;
#endif

  // Connects to 127.0.0.1:port; a send that makes no progress for
  // `sendLimit` fails.
  explicit RawConnection(int port, std::chrono::milliseconds sendLimit = std::chrono::seconds(10)) {
    sock_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock_ == kNone) return;
#ifdef _WIN32
    DWORD ms = static_cast<DWORD>(sendLimit.count());
    ::setsockopt(sock_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{.tv_sec = static_cast<time_t>(sendLimit.count() / 1000),
               .tv_usec = static_cast<suseconds_t>(sendLimit.count() % 1000 * 1000)};
    ::setsockopt(sock_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
  }
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool Connected() const { return sock_ != kNone; }

  // Sends all of `data`; false once the peer ended or reset the connection.
  bool Send(std::string_view data) {
    while (!data.empty() && sock_ != kNone) {
      auto piece = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
#ifdef _WIN32
      int n = ::send(sock_, data.data(), piece, 0);
#else
      auto n = ::send(sock_, data.data(), static_cast<size_t>(piece), MSG_NOSIGNAL);
#endif
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return sock_ != kNone;
  }

  // What arrives until `until` is in it, the peer ends, or `within` passes.
  std::string Receive(std::chrono::milliseconds within, std::string_view until = {}) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + within;
    char buf[4096];
    while (sock_ != kNone && (until.empty() || got.find(until) == std::string::npos)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable(left)) break;
      auto n = ::recv(sock_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }

  // True once the peer has ended (or reset) the connection, waiting at most
  // `within`; what it sent before is read and dropped.
  bool Ended(std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    char buf[4096];
    while (sock_ != kNone) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (!readable(std::max(left, std::chrono::milliseconds(0)))) return false;
      if (::recv(sock_, buf, sizeof buf, 0) <= 0) return true;
    }
    return true;
  }

  void close() {
    if (sock_ == kNone) return;
#ifdef _WIN32
    ::closesocket(sock_);
#else
    ::close(sock_);
#endif
    sock_ = kNone;
  }

 private:
  bool readable(std::chrono::milliseconds within) {
#ifdef _WIN32
    WSAPOLLFD p{};
    p.fd = sock_;
    p.events = POLLRDNORM;
    return ::WSAPoll(&p, 1, static_cast<INT>(within.count())) > 0;
#else
    pollfd p{.fd = sock_, .events = POLLIN, .revents = 0};
    return ::poll(&p, 1, static_cast<int>(within.count())) > 0;
#endif
  }

  Socket sock_ = kNone;
};

}  // namespace orvanta::testing
