// What the browser-mode server's attack tests and its benchmark send: a
// flood of header lines, a call's head with the secret, and a gzip bomb.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "testing/support/raw_tcp.hpp"

namespace orvanta::testing {

// Sends a request line without the secret and up to `total` bytes of 1 KiB
// header lines; the bytes the connection took before the server cut it.
inline size_t FloodHeaders(RawConnection& c, size_t total) {
  std::string lines;
  for (int i = 0; i < 64; ++i) {
    std::string line = fmt::format("X-Flood-{}: ", i);
    line.append(1022 - line.size(), 'a');
    lines += line + "\r\n";
  }
  if (!c.Send("GET /index.html HTTP/1.1\r\n")) return 0;
  size_t sent = 0;
  while (sent < total && c.Send(lines)) sent += lines.size();
  return sent;
}

// The head of a call of the page at `prefix` ("/SECRET/") on `host`, for a
// body framed by `framing` (header lines, each ending in "\r\n").
inline std::string CallHead(std::string_view prefix, std::string_view host,
                            std::string_view framing) {
  return fmt::format(
      "POST {}__launcher/call HTTP/1.1\r\nHost: {}\r\nContent-Type: application/json\r\n{}\r\n",
      prefix, host, framing);
}

// `size` bytes of 'a' in gzip at compression `level`: a few KiB per 10 MiB.
// Empty when zlib refuses.
inline std::string GzipOfA(size_t size, int level = Z_BEST_SPEED) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string in(size_t{1} << 20, 'a'), out, buf(64 * 1024, '\0');
  for (size_t done = 0; done < size; done += in.size()) {
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int flush = done + in.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace orvanta::testing
