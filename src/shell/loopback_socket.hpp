// The few socket calls the browser-mode server makes itself, on a connection
// cpp-httplib accepted: waits with a time-out, reads, writes, and ending a
// connection from another thread.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvanta::shell {

enum class Ready : std::uint8_t { Yes, No, Failed };

// Waits until `sock` has bytes (or room, when `write`), at most `within`.
Ready WaitSocket(socket_t sock, bool write, std::chrono::milliseconds within);

// Bytes read into `buf` (at most `size`), 0 once the peer ended, -1 on an error.
long ReadSocket(socket_t sock, char* buf, size_t size);

// Bytes written from `data` (at most `size`), -1 on an error; never raises a
// signal when the peer is gone.
long WriteSocket(socket_t sock, const char* data, size_t size);

// True when the peer has closed its side: a connection the page left, seen
// before anything more is written to it (the first write after a close
// still succeeds, and what it carries is lost).
bool PeerEnded(socket_t sock);

// Lets more connections wait to be accepted than cpp-httplib's five, so that a
// burst of them does not make the page's own wait for a retry. Linux takes a
// new length on a listening socket; Windows keeps the first, which its build
// of cpp-httplib already makes long.
void WidenListenQueue(socket_t sock);

// Ends both directions: a thread waiting on `sock` wakes and finds it ended.
// The socket stays open until CloseSocket.
void EndSocket(socket_t sock);
void CloseSocket(socket_t sock);

// The peer's (or the local, when !peer) address and port of `sock`.
void SocketAddress(socket_t sock, bool peer, std::string& ip, int& port);

}  // namespace orvanta::shell
