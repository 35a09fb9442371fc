#include "shell/http_shell.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/random.hpp"
#include "base/text.hpp"
#include "shell/core.hpp"
#include "shell/http_guard.hpp"

namespace orvanta::shell {
namespace {

constexpr std::string_view kOwn = "__launcher/";
constexpr auto kKeepAlive = std::chrono::seconds(15);
constexpr auto kDrainLimit = std::chrono::seconds(2);

// One open event stream of a browser page.
// A line for one page's event stream; `event` is what it carries, kept so
// that a line the page never got can wait for the next page.
struct Line {
  std::string text;
  std::optional<Event> event;
};

struct Stream {
  std::mutex mu;
  std::condition_variable wake;  // new lines, the run's end, or lines written
  std::deque<Line> lines;
  bool writing = false;
};

struct HttpRun {
  Core& core;
  Assets assets;
  HttpLimits limits;
  std::string origin;  // http://127.0.0.1:PORT
  std::string host;    // 127.0.0.1:PORT
  std::string secret;
  std::string bridge;
  std::string policy = ContentPolicy("'self'");

  std::mutex mu;  // guards streams
  std::list<std::shared_ptr<Stream>> streams;
  std::atomic<bool> stopping{false};
  std::condition_variable stopped;
};

Result<std::string> newSecret() {
  auto hex = random::Hex(24);
  if (!hex) return Fail("no random source for the page's secret");
  return hex;
}

void refuse(httplib::Response& res, int status, std::string_view why) {
  res.status = status;
  res.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
}

// The part of the path after "/SECRET/", or nullopt when the secret is wrong.
std::optional<std::string_view> afterSecret(const HttpRun& run, std::string_view path) {
  if (path.size() < run.secret.size() + 2 || path[0] != '/' || path[run.secret.size() + 1] != '/') {
    return std::nullopt;
  }
  if (!random::EqualSecret(path.substr(1, run.secret.size()), run.secret)) {
    return std::nullopt;
  }
  return path.substr(run.secret.size() + 2);
}

// Host, secret and origin checks of every request.
httplib::Server::HandlerResponse screen(const HttpRun& run, const httplib::Request& req,
                                        httplib::Response& res) {
  using R = httplib::Server::HandlerResponse;
  if (req.get_header_value("Host") != run.host) {
    refuse(res, 403, "refused: the Host header must be " + run.host);
    return R::Handled;
  }
  if (!afterSecret(run, req.path)) {
    refuse(res, 403,
           "refused: this address lacks the launcher's secret; open the exact address the "
           "launcher printed");
    return R::Handled;
  }
  if (req.has_header("Origin") && req.get_header_value("Origin") != run.origin) {
    refuse(res, 403,
           "refused: a request from another origin (" + req.get_header_value("Origin") + ")");
    return R::Handled;
  }
  std::string site = req.get_header_value("Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin" && site != "none") {
    refuse(res, 403, "refused: a " + site + " request");
    return R::Handled;
  }
  // A few hundred compressed bytes can unpack to gigabytes; the page never
  // compresses what it sends.
  std::string coding = req.get_header_value("Content-Encoding");
  if (!coding.empty() && !text::EqualFoldAscii(coding, "identity")) {
    refuse(res, 415, "refused: a compressed body (" + coding + ")");
    return R::Handled;
  }
  if (req.has_header("Transfer-Encoding")) {
    if (!text::EqualFoldAscii(req.get_header_value("Transfer-Encoding"), "chunked")) {
      refuse(res, 501, "refused: a transfer coding other than chunked");
      return R::Handled;
    }
    if (req.has_header("Content-Length")) {
      refuse(res, 400, "refused: a body with both a length and chunks");
      return R::Handled;
    }
  }
  return R::Unhandled;
}

void answerCall(HttpRun& run, const httplib::Request& req, const httplib::ContentReader& read,
                httplib::Response& res) {
  auto send = [&](int status, const json::Json& answer) {
    res.status = status;
    res.set_content(json::Dump(answer), "application/json");
  };
  // Counted as it arrives, whatever its framing.
  std::string body;
  bool over = false;
  bool whole = read([&](const char* data, size_t n) {
    over = n > run.limits.BodyBytes - body.size();
    if (!over) body.append(data, n);
    return !over;
  });
  // cpp-httplib answers a declared length over the bound with 413 itself.
  if (over || res.status == 413) {
    return refuse(res, 413,
                  fmt::format("refused: a call's body is over {} bytes", run.limits.BodyBytes));
  }
  if (!whole) return refuse(res, 400, "refused: the call's body was cut short or malformed");
  std::string type = req.get_header_value("Content-Type");
  if (!type.starts_with("application/json")) {
    return send(415, Refusal(CallId(body), "refused: a call must be application/json"));
  }
  // The call runs on a thread of the core; this request waits for its answer.
  auto replied = std::make_shared<std::promise<Reply>>();
  Receive(run.core, body, [replied](Reply r) { replied->set_value(std::move(r)); });
  Reply r = replied->get_future().get();
  switch (r.Kind) {
    case Verdict::Refused:
      return send(400, r.Answer);
    case Verdict::Unknown:
      return send(404, r.Answer);
    case Verdict::Answered:
      return send(200, r.Answer);
  }
}

// Hands an event to every open stream; false when none is open.
bool deliver(HttpRun& run, Event& e) {
  json::Json m = json::Json::object();
  m["event"] = e.Name;
  m["value"] = e.Value;
  std::string line = "data: " + json::Dump(m) + "\n\n";
  std::lock_guard lock(run.mu);
  for (const auto& s : run.streams) {
    std::lock_guard sl(s->mu);
    s->lines.push_back({line, e});
    s->wake.notify_all();
  }
  return !run.streams.empty();
}

// A stream is over. When it was the last one, the events it did not write
// wait in the link for the next page (a reload) instead of being lost.
void dropStream(HttpRun& run, const std::shared_ptr<Stream>& stream) {
  // The link's lock first: deliver() takes the run's lock under it.
  std::lock_guard ll(run.core.link.mu);
  std::lock_guard lock(run.mu);
  run.streams.remove(stream);
  if (!run.streams.empty() || run.stopping || run.core.link.ended) return;
  std::lock_guard sl(stream->mu);
  auto& waiting = run.core.link.waiting;
  for (auto it = stream->lines.rbegin(); it != stream->lines.rend(); ++it) {
    if (it->event) waiting.push_front(std::move(*it->event));
  }
  stream->lines.clear();
}

void openStream(HttpRun& run, httplib::Response& res) {
  auto stream = std::make_shared<Stream>();
  stream->lines.push_back({"retry: 1000\n\n", std::nullopt});
  {
    std::lock_guard lock(run.mu);
    if (run.stopping) return refuse(res, 503, "the launcher is closing");
    // Each stream holds a connection for good; calls need the others.
    if (run.streams.size() >= run.limits.Streams) {
      return refuse(res, 503, "refused: too many event streams are open");
    }
    run.streams.push_back(stream);
  }
  Note(run.core.trace.get(), "ready");
  // What waited for a page goes to this one.
  Attach(run.core.link, [&run](Event& e) { return deliver(run, e); });
  res.set_chunked_content_provider(
      "text/event-stream",
      [&run, stream](size_t, httplib::DataSink& sink) {
        std::deque<Line> lines;
        bool ending = false;
        {
          std::unique_lock lock(stream->mu);
          stream->wake.wait_for(lock, kKeepAlive,
                                [&] { return !stream->lines.empty() || run.stopping; });
          lines.swap(stream->lines);
          ending = run.stopping;
          stream->writing = true;
        }
        if (lines.empty() && !ending) lines.push_back({": keep-alive\n\n", std::nullopt});
        // Checked before writing: the first write to a connection the page
        // closed still succeeds, and its event would be gone.
        bool ok = sink.is_writable();
        size_t written = 0;
        for (; ok && written < lines.size(); ++written) {
          ok = sink.write(lines[written].text.data(), lines[written].text.size());
        }
        {
          std::lock_guard lock(stream->mu);
          stream->writing = false;
          if (!ok) {
            // Kept for dropStream, before anything that came meanwhile.
            if (written > 0) --written;  // the line cut short never arrived whole
            stream->lines.insert(stream->lines.begin(),
                                 std::make_move_iterator(lines.begin() + written),
                                 std::make_move_iterator(lines.end()));
          }
        }
        stream->wake.notify_all();
        if (ok && ending) sink.done();
        return ok;
      },
      [&run, stream](bool) { dropStream(run, stream); });
}

void serveFile(HttpRun& run, std::string_view path, httplib::Response& res) {
  if (path.empty()) path = "index.html";
  if (path == std::string(kOwn) + "bridge.js") {
    res.set_content(run.bridge, std::string(TypeOf("bridge.js")));
    return;
  }
  const Asset* asset = FindAsset(run.assets, path);
  if (asset == nullptr) return refuse(res, 404, fmt::format("no page file {}", path));
  std::string type(TypeOf(path));
  if (path != "index.html") {
    res.set_content(asset->Data.data(), asset->Data.size(), type);
    return;
  }
  // The bridge comes first, before any script of the page.
  std::string html(asset->Data);
  std::string tag = "<script src=\"" + std::string(kOwn) + "bridge.js\"></script>";
  if (auto head = html.find("<head>"); head != std::string::npos) {
    html.insert(head + 6, tag);
  } else if (auto script = html.find("<script"); script != std::string::npos) {
    html.insert(script, tag);
  } else {
    html += tag;
  }
  res.set_header("Content-Security-Policy", run.policy);
  res.set_content(html, type);
}

void setUp(HttpRun& run, httplib::Server& server) {
  server.set_tcp_nodelay(true);
  server.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"Referrer-Policy", "no-referrer"},
                              {"X-Frame-Options", "DENY"}});
  server.set_pre_routing_handler([&run](const httplib::Request& req, httplib::Response& res) {
    return screen(run, req, res);
  });
  server.Get(".*", [&run](const httplib::Request& req, httplib::Response& res) {
    std::string_view path = *afterSecret(run, req.path);
    if (path == std::string(kOwn) + "events") return openStream(run, res);
    serveFile(run, path, res);
  });
  server.Post(".*", [&run](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& read) {
    if (*afterSecret(run, req.path) != std::string(kOwn) + "call") {
      return refuse(res, 404, "no such launcher endpoint");
    }
    answerCall(run, req, read, res);
  });
}

}  // namespace

Status RunHttp(Assets assets, const Bindings& bindings, const std::shared_ptr<Link>& link,
               const HttpOptions& options) {
  if (FindAsset(assets, "index.html") == nullptr) {
    return Fail("the page's files are missing: no index.html among the embedded assets");
  }
  auto secret = newSecret();
  if (!secret) return Fail(secret.error());
  Core core{.bindings = bindings, .link = *link};
  // No UI thread: closures run where they are posted.
  core.backend.Post = [](std::function<void()> f) { f(); };
  HttpRun run{.core = core, .assets = assets, .limits = options.Limits};
  run.secret = *secret;
  GuardedServer server(options.Limits);
  setUp(run, server);
  int port = server.BindLoopback(options.Port);
  if (port <= 0) return Fail(fmt::format("cannot listen on 127.0.0.1:{}", options.Port));
  run.host = fmt::format("127.0.0.1:{}", port);
  run.origin = "http://" + run.host;
  run.bridge = BridgeScript(bindings, Transport::Http, fmt::format("/{}/{}", run.secret, kOwn));

  auto stop = [&run] {
    std::lock_guard lock(run.mu);
    run.stopping = true;
    run.stopped.notify_all();
    for (const auto& s : run.streams) {
      std::lock_guard sl(s->mu);
      s->wake.notify_all();
    }
  };
  if (!Start(core, stop)) return {};
  Attach(*link, [&run](Event& e) { return deliver(run, e); });

  std::atomic<bool> listened{false};
  std::jthread serving([&] {
    server.listen_after_bind();
    listened = true;
    stop();
  });
  if (options.OnListening) options.OnListening(fmt::format("{}/{}/", run.origin, run.secret));
  {
    std::unique_lock lock(run.mu);
    run.stopped.wait(lock, [&] { return run.stopping.load(); });
  }
  // Calls still running end with the run's context.
  core.cancel();
  // Events pushed before the end (a connect run's last one comes right
  // before the App closes the launcher) go out before the server stops
  // writing; a page that stopped reading gets a short grace only.
  std::list<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(run.mu);
    streams = run.streams;
  }
  for (const auto& s : streams) {
    std::unique_lock lock(s->mu);
    s->wake.wait_for(lock, kDrainLimit, [&] { return s->lines.empty() && !s->writing; });
  }
  // stop() is lost on a server that has not started listening yet.
  while (!listened) {
    if (server.is_running()) server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  serving = {};
  Finish(core);
  return {};
}

}  // namespace orvanta::shell
