// The browser-mode server as cpp-httplib runs it, with every connection read
// through a stream of our own, since any local program can reach the port
// before the secret or the Host is checked:
// - a request's line and headers are cut at HttpLimits::HeadBytes and
//   HeadLines, and the whole request (headers and body, chunked framing
//   included) must arrive within Request of its first byte;
// - the raw bytes of a body are bounded too, so no coding can carry more
//   than the call limit in;
// - at most Connections are open. A new one always gets in: the one waiting
//   longest for its peer gives way. Connections busy with a call or an event
//   stream are never taken, so a page with the secret is served while
//   others only hold sockets open;
// - a connection waits at most Idle between requests, and ends after any
//   error answer, since a refused request may have left its body unread.
#pragma once

#include <httplib.h>

#include <list>
#include <mutex>

#include "shell/http_shell.hpp"

namespace orvanta::shell {

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(const HttpLimits& limits);

  // Binds 127.0.0.1:port (0: a free port); the port, or -1.
  int BindLoopback(int port);

  struct Conn;

 private:
  bool process_and_close_socket(socket_t sock) override;
  bool admit(Conn& conn);
  void leave(Conn& conn);
  friend class GuardedStream;
  void setWaiting(Conn& conn, bool waiting);
  bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

  HttpLimits limits_;
  std::mutex mu_;  // guards open_ and the waiting state of each
  std::list<Conn*> open_;
};

}  // namespace orvanta::shell
