#include "shell/http_guard.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string_view>

#include "shell/loopback_socket.hpp"

namespace orvanta::shell {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// How often a waiting connection looks whether it was taken or the server
// stops, should the wake-up of EndSocket be missed.
constexpr milliseconds kSlice{250};
// Threads beyond the connection bound, for connections that are being
// refused or were just taken and are ending.
constexpr size_t kSpareThreads = 8;
// Requests one connection may carry.
constexpr int kRequestsPerConnection = 100;

}  // namespace

struct GuardedServer::Conn {
  explicit Conn(socket_t s) : sock(s) {}
  socket_t sock;
  std::atomic<bool> taken{false};
  // Guarded by the server's mu_.
  bool waiting = false;
  Clock::time_point since = Clock::now();  // the current request's or idle time's start
};

// One connection's bytes, as cpp-httplib reads and writes them.
class GuardedStream final : public httplib::Stream {
 public:
  GuardedStream(GuardedServer& server, GuardedServer::Conn& conn, const HttpLimits& limits)
      : server_(server), conn_(conn), limits_(limits) {}

  // Waits up to the idle time for the next request's first byte; false when
  // none came or the connection is over.
  bool awaitRequest() {
    if (pos_ < len_) return begin();
    mark(Clock::now());
    if (!fill(Clock::now() + limits_.Idle)) return false;
    return begin();
  }

  // An error answer was sent: the rest of what the peer sent is not read.
  bool mustClose() const { return closeAfter_; }

  bool is_readable() const override {
    return pos_ < len_ || WaitSocket(conn_.sock, false, milliseconds(0)) == Ready::Yes;
  }
  // Asked before each part of a streamed answer: a page that went away is
  // seen here, before what is meant for it is written into the void.
  bool is_writable() const override { return !PeerEnded(conn_.sock) && roomToWrite(); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_ && !fill(deadline_)) return -1;
    size_t n = std::min(size, len_ - pos_);
    if (inHead_) {
      n = scanHead(n);
      if (n == 0) return -1;
    } else {
      bodyBytes_ += n;
      // Chunk sizes, extensions and trailers are framing on top of the body.
      if (bodyBytes_ > 2 * limits_.BodyBytes + limits_.HeadBytes) return -1;
    }
    std::memcpy(ptr, buf_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    noteStatus(std::string_view(ptr, size));
    size_t done = 0;
    while (done < size) {
      if (!roomToWrite()) return -1;
      long n = WriteSocket(conn_.sock, ptr + done, size - done);
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    SocketAddress(conn_.sock, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    SocketAddress(conn_.sock, false, ip, port);
  }
  socket_t socket() const override { return conn_.sock; }

 private:
  bool roomToWrite() const {
    return !conn_.taken && WaitSocket(conn_.sock, true, limits_.Write) == Ready::Yes;
  }

  bool begin() {
    auto now = Clock::now();
    mark(now);
    deadline_ = now + limits_.Request;
    inHead_ = true;
    headBytes_ = headLines_ = lineLength_ = bodyBytes_ = 0;
    last_ = 0;
    answered_ = false;
    return true;
  }

  void mark(Clock::time_point now) {
    std::lock_guard lock(server_.mu_);
    conn_.since = now;
  }

  // Waits for bytes until `deadline` and reads what came; false when none
  // did, the peer ended, the connection was taken or the server stops.
  bool fill(Clock::time_point deadline) {
    server_.setWaiting(conn_, true);
    bool ready = false;
    while (!conn_.taken && !server_.stopping()) {
      auto now = Clock::now();
      if (now >= deadline) break;
      auto left = std::chrono::ceil<milliseconds>(deadline - now);
      Ready r = WaitSocket(conn_.sock, false, std::min(left, kSlice));
      if (r == Ready::No) continue;
      ready = r == Ready::Yes;
      break;
    }
    // Until its head is complete, a request still waits for its peer, also
    // while a piece of it is read: a newcomer may take it then too. Else a
    // drip of bytes on every open connection could leave none to take.
    server_.setWaiting(conn_, inHead_);
    if (!ready || conn_.taken) return false;
    long n = ReadSocket(conn_.sock, buf_.data(), buf_.size());
    if (n <= 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }

  // How many of the next `n` buffered bytes belong to the head (stopping
  // right after its blank line), or 0 once it is over its bounds.
  size_t scanHead(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      char c = buf_[pos_ + i];
      if (++headBytes_ > limits_.HeadBytes) return 0;
      if (c != '\n') {
        ++lineLength_;
        last_ = c;
        continue;
      }
      if (++headLines_ > limits_.HeadLines) return 0;
      bool blank = lineLength_ == 1 && last_ == '\r';
      lineLength_ = 0;
      if (blank && headLines_ > 1) {
        inHead_ = false;
        server_.setWaiting(conn_, false);
        return i + 1;
      }
    }
    return n;
  }

  void noteStatus(std::string_view data) {
    constexpr std::string_view kStatus = "HTTP/1.1 ";
    if (answered_ || !data.starts_with(kStatus) || data.size() <= kStatus.size()) return;
    char first = data[kStatus.size()];
    if (first == '1') return;  // 100 Continue: the answer is still to come
    answered_ = true;
    if (first >= '4') closeAfter_ = true;
  }

  GuardedServer& server_;
  GuardedServer::Conn& conn_;
  const HttpLimits& limits_;
  std::array<char, 4096> buf_{};
  size_t pos_ = 0, len_ = 0;
  Clock::time_point deadline_;
  bool inHead_ = true;
  size_t headBytes_ = 0, headLines_ = 0, lineLength_ = 0, bodyBytes_ = 0;
  char last_ = 0;
  bool answered_ = false, closeAfter_ = false;
};

GuardedServer::GuardedServer(const HttpLimits& limits) : limits_(limits) {
  new_task_queue = [n = limits.Connections + kSpareThreads] { return new httplib::ThreadPool(n); };
  set_payload_max_length(limits.BodyBytes);
  // What the answers' Keep-Alive header tells the browser.
  set_keep_alive_max_count(kRequestsPerConnection);
  set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::duration_cast<std::chrono::seconds>(limits.Idle).count()));
}

int GuardedServer::BindLoopback(int port) {
  int bound =
      port == 0 ? bind_to_any_port("127.0.0.1") : (bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound > 0) WidenListenQueue(svr_sock_);
  return bound;
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  Conn conn(sock);
  bool served = false;
  if (admit(conn)) {
    GuardedStream stream(*this, conn, limits_);
    for (int n = 1; n <= kRequestsPerConnection && stream.awaitRequest(); ++n) {
      bool last = n == kRequestsPerConnection || stopping();
      bool closed = false;
      served = process_request(stream, last, closed, nullptr);
      if (!served || last || closed || stream.mustClose()) break;
    }
    leave(conn);
  }
  EndSocket(sock);
  CloseSocket(sock);
  return served;
}

bool GuardedServer::admit(Conn& conn) {
  std::lock_guard lock(mu_);
  if (open_.size() >= limits_.Connections) {
    Conn* oldest = nullptr;
    for (Conn* c : open_) {
      if (c->waiting && (oldest == nullptr || c->since < oldest->since)) oldest = c;
    }
    // Every connection is busy with a call or a stream of the page.
    if (oldest == nullptr) return false;
    oldest->taken = true;
    EndSocket(oldest->sock);
    open_.remove(oldest);
  }
  // Waiting for its first request: the next newcomer may take it.
  conn.waiting = true;
  open_.push_back(&conn);
  return true;
}

void GuardedServer::leave(Conn& conn) {
  std::lock_guard lock(mu_);
  open_.remove(&conn);
}

void GuardedServer::setWaiting(Conn& conn, bool waiting) {
  std::lock_guard lock(mu_);
  conn.waiting = waiting;
}

}  // namespace orvanta::shell
