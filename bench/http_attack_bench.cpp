// The browser-mode server under the attacks a local program can make on its
// port, at full size: a header flood on one connection (256 MiB) and on eight
// (8 x 128 MiB), 200 half-open connections, and with the run's secret a
// chunked body of 1 GiB, a gzip body unpacking to 900 MiB and 40 event
// streams. The server runs in this process with its default limits; the
// attackers stream from small buffers.
//
//   http_attack_bench [--scale DIVISOR]
//
// For each attack it prints the bytes the attacker's sends took before the
// server cut the connection (socket buffers included: the server itself
// reads at most a head's or a body's bound) and their share of what it tried, the growth of
// resident memory at the attack's height and after it, and the time a call of the page made during
// the attack took, beside the same call on an idle server.
#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "shell/http_shell.hpp"
#include "testing/support/http_attack.hpp"
#include "testing/support/memory.hpp"
#include "testing/support/raw_tcp.hpp"

using namespace orvanta;
using namespace std::chrono_literals;
using testing::PeakResident;
using testing::RawConnection;
using testing::ResidentBytes;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMiB = size_t{1} << 20;

constexpr shell::Asset kPage[] = {{"index.html", "<!doctype html><html><head></head></html>"}};

struct Server {
  std::shared_ptr<shell::Link> link = shell::NewLink();
  shell::Bindings bindings;
  std::string host, prefix;
  int port = 0;
  std::jthread run;

  Server() {
    bindings.Operations["Echo"] = [](const Context&, const json::Json& p) -> Result<json::Json> {
      return p;
    };
    std::promise<std::string> listening;
    run = std::jthread([this, &listening] {
      auto st =
          shell::RunHttp(kPage, bindings, link,
                         {.OnListening = [&](const std::string& u) { listening.set_value(u); }});
      if (!st) std::fprintf(stderr, "server: %s\n", st.error().What().c_str());
    });
    std::string url = listening.get_future().get();
    auto slash = url.find('/', 7);
    host = url.substr(7, slash - 7);
    port = std::stoi(host.substr(host.find(':') + 1));
    prefix = url.substr(slash);
  }
  ~Server() {
    shell::Quit(*link);
    run = {};
  }
};

// Milliseconds a call of the page took, or -1 when it failed within 30 s.
double callMs(const Server& s) {
  httplib::Client c("127.0.0.1", s.port);
  c.set_connection_timeout(30s);
  c.set_read_timeout(30s);
  auto start = Clock::now();
  auto r = c.Post(s.prefix + "__launcher/call", R"({"id":"b","method":"Echo","params":[1]})",
                  "application/json");
  if (!r || r->status != 200) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Outcome {
  size_t tried = 0, taken = 0;  // bytes, or streams when `streams`
  double callMs = 0;            // a call during the attack
  bool streams = false;
};

void report(const char* name, size_t before, size_t high, size_t after, const Outcome& o,
            double idleMs, double seconds) {
  auto mib = [](double b) { return b / static_cast<double>(kMiB); };
  auto amount = [&](size_t n) {
    return o.streams ? fmt::format("{} str", n)
                     : fmt::format("{:.2f}", mib(static_cast<double>(n)));
  };
  std::printf("%-34s %9s %9s %7.3f%% %9.1f %9.1f %9.1f %9.1f %7.2f\n", name,
              amount(o.tried).c_str(), amount(o.taken).c_str(),
              o.tried ? 100.0 * static_cast<double>(o.taken) / static_cast<double>(o.tried) : 0.0,
              mib(static_cast<double>(high) - before), mib(static_cast<double>(after) - before),
              o.callMs, idleMs, seconds);
}

template <class F>
void attack(const char* name, F run) {
  Server s;
  double idle = callMs(s);
  size_t before = ResidentBytes();
  PeakResident peak;
  auto start = Clock::now();
  Outcome o = run(s);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  size_t high = peak.Stop();
  size_t after = ResidentBytes();
  report(name, before, high, after, o, idle, seconds);
}

}  // namespace

int main(int argc, char** argv) {
  size_t scale = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc)
      scale = std::strtoul(argv[++i], nullptr, 10);
  }
  if (scale == 0) scale = 1;
  std::printf("%-34s %9s %9s %8s %9s %9s %9s %9s %7s\n", "attack", "sent MiB", "taken MiB", "taken",
              "peak +MiB", "after+MiB", "call ms", "idle ms", "s");

  attack("header flood, 1 connection", [&](Server& s) {
    RawConnection c(s.port);
    Outcome o{.tried = 256 * kMiB / scale};
    o.taken = testing::FloodHeaders(c, o.tried);
    o.callMs = callMs(s);
    return o;
  });

  attack("header flood, 8 connections", [&](Server& s) {
    Outcome o{.tried = 8 * 128 * kMiB / scale};
    std::vector<std::unique_ptr<RawConnection>> conns;
    std::vector<size_t> taken(8);
    {
      std::vector<std::jthread> senders;
      for (size_t i = 0; i < taken.size(); ++i) {
        conns.push_back(std::make_unique<RawConnection>(s.port));
        RawConnection* c = conns.back().get();
        senders.emplace_back(
            [&taken, &o, c, i] { taken[i] = testing::FloodHeaders(*c, o.tried / 8); });
      }
      o.callMs = callMs(s);
    }
    for (size_t t : taken) o.taken += t;
    return o;
  });

  attack("200 half-open connections", [&](Server& s) {
    Outcome o;
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 200; ++i) {
      slow.push_back(std::make_unique<RawConnection>(s.port));
      std::string head = "GET " + s.prefix + " HTTP/1.1\r\nHost: " + s.host + "\r\nX-Slow: ";
      if (slow.back()->Send(head)) o.taken += head.size();
      o.tried += head.size();
    }
    o.callMs = callMs(s);
    return o;
  });

  attack(fmt::format("chunked body {} MiB (secret)", 1024 / scale).c_str(), [&](Server& s) {
    Outcome o{.tried = 1024 * kMiB / scale};
    RawConnection c(s.port);
    const size_t piece = 64 * 1024;
    std::string chunk = fmt::format("{:x}\r\n", piece) + std::string(piece, 'a') + "\r\n";
    if (c.Send(testing::CallHead(s.prefix, s.host, "Transfer-Encoding: chunked\r\n"))) {
      while (o.taken < o.tried && c.Send(chunk)) o.taken += piece;
    }
    o.callMs = callMs(s);
    return o;
  });

  const std::string gz = testing::GzipOfA(900 * kMiB / scale, Z_BEST_COMPRESSION);
  attack(fmt::format("gzip {} KiB -> {} MiB (secret)", gz.size() / 1024, 900 / scale).c_str(),
         [&](Server& s) {
           Outcome o{.tried = gz.size()};
           RawConnection c(s.port);
           c.Send(testing::CallHead(
               s.prefix, s.host,
               fmt::format("Content-Encoding: gzip\r\nContent-Length: {}\r\n", gz.size())));
           // A server that refuses on the head takes none of the body.
           const std::string answer = c.Receive(2s, "\r\n\r\n");
           if (answer.empty() && c.Send(gz)) {
             c.Receive(120s, "\r\n\r\n");
             o.taken = gz.size();
           }
           o.callMs = callMs(s);
           return o;
         });

  attack("40 event streams (secret)", [&](Server& s) {
    Outcome o{.streams = true};
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 40; ++i) {
      streams.push_back(std::make_unique<RawConnection>(s.port));
      streams.back()->Send("GET " + s.prefix + "__launcher/events HTTP/1.1\r\nHost: " + s.host +
                           "\r\n\r\n");
      std::string head = streams.back()->Receive(2s, "\r\n\r\n");
      o.tried += 1;
      o.taken += head.starts_with("HTTP/1.1 200") ? 1 : 0;
    }
    o.callMs = callMs(s);
    return o;
  });
  return 0;
}
