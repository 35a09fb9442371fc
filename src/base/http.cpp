#include "base/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/text.hpp"
#include "base/url.hpp"

namespace orvanta::http {

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The longest one curl_multi_poll may block. It is no polling interval: the
// call returns at socket activity, at libcurl's own next timer and at a
// wake-up, whichever comes first.
constexpr int kPollBoundMs = 60'000;

bool sameOrigin(const std::string& a, const std::string& b) {
  auto pa = url::Parse(a);
  auto pb = url::Parse(b);
  return pa && pb && text::AsciiLower(pa->Host) == text::AsciiLower(pb->Host) &&
         pa->Port == pb->Port;
}

struct Transfer {
  const Request* req = nullptr;
  Response* resp = nullptr;
  CURL* easy = nullptr;
  bool discardBody = false;  // a redirect's body
  std::optional<Error> sinkError;
  bool overLimit = false;
  int finalStatus = 0;  // the status of the answer whose body is read
};

Errc kindOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Errc::Resolve;
    case CURLE_COULDNT_CONNECT:
      return Errc::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return Errc::Tls;
    case CURLE_OPERATION_TIMEDOUT:
      return Errc::DeadlineExceeded;
    case CURLE_ABORTED_BY_CALLBACK:
      return Errc::Canceled;
    case CURLE_FILESIZE_EXCEEDED:
      return Errc::TooLarge;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return Errc::Partial;
    default:
      return Errc::Other;
  }
}

std::string hostOf(const std::string& address) {
  auto parts = url::Parse(address);
  return parts && !parts->Host.empty() ? parts->Host : address;
}

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->resp->headers.clear();
    t->discardBody = false;
    return size * n;
  }
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // libcurl resolves the redirect address only after the headers, so look
    // for the Location header itself.
    bool hasLocation = !t->resp->Header("location").empty();
    t->discardBody = (isRedirect(code) && hasLocation) || code < 200;
    if (!t->discardBody) t->finalStatus = static_cast<int>(code);
    if (!t->discardBody && t->req->onResponse) {
      if (auto st = t->req->onResponse(static_cast<int>(code), t->resp->headers); !st) {
        t->sinkError = st.error();
        return 0;  // ends the transfer
      }
    }
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    t->resp->headers.emplace_back(text::AsciiLower(text::Trim(line.substr(0, colon))),
                                  std::string(text::Trim(line.substr(colon + 1))));
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->discardBody) return len;
  std::string_view block(data, len);
  if (t->req->sink) {
    if (auto st = t->req->sink(block); !st) {
      t->sinkError = st.error();
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
  if (t->req->maxBody >= 0) {
    auto room = static_cast<size_t>(t->req->maxBody) - t->resp->body.size();
    if (len > room) {
      t->resp->body.append(block.substr(0, room));
      t->overLimit = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  t->resp->body.append(block);
  return len;
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::EqualFoldAscii(k, name)) return v;
  }
  return {};
}

struct Client::Impl {
  Options options;
  std::mutex mu;
  CURLM* multi = nullptr;
  explicit Impl(Options o) : options(std::move(o)) {
    globalInit();
    multi = curl_multi_init();
  }
  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // Runs one hop. Returns the curl result, the context's error, or a
  // deadline error once `end` has passed. The context's stop wakes the multi
  // handle, so a stalled transfer ends at once; the time-out bounds each
  // wait instead of a timer of its own, which would cost a thread a request.
  Result<CURLcode> perform(const Context& ctx, Clock::time_point end, CURL* easy) {
    if (auto err = ctx.Err(); !err) return Fail(err.error());
    if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
      return Fail(Error(std::string("http: ") + curl_multi_strerror(mc)));
    }
    struct Remove {
      CURLM* m;
      CURL* e;
      ~Remove() { curl_multi_remove_handle(m, e); }
    } remove{multi, easy};
    std::stop_callback wake(ctx.StopToken(), [m = multi] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) return Fail(Error(std::string("http: ") + curl_multi_strerror(mc)));
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy) return m->data.result;
      }
      if (auto err = ctx.Err(); !err) return Fail(err.error());
      auto now = Clock::now();
      if (now >= end) return Fail(Error("context deadline exceeded", Errc::DeadlineExceeded));
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
      int bound = static_cast<int>(std::min<int64_t>(wait, kPollBoundMs));
      mc = curl_multi_poll(multi, nullptr, 0, bound, nullptr);
      if (mc != CURLM_OK) return Fail(Error(std::string("http: ") + curl_multi_strerror(mc)));
    }
  }
};

Client::Client(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

const Options& Client::options() const { return impl_->options; }

Result<Response> Client::Do(const Context& ctx, Request request) const {
  // A line break in a header would let its value add headers of its own.
  for (const auto& [k, v] : request.headers) {
    if (k.empty() || k.find_first_of(":\r\n", 0, 4) != std::string::npos ||
        v.find_first_of("\r\n", 0, 3) != std::string::npos) {
      return Fail("http: invalid header " + text::Quote(k));
    }
  }
  std::lock_guard lock(impl_->mu);
  const Options& opt = impl_->options;

  // One overall limit across redirects; the context's own deadline ends the
  // transfer through the context.
  const Clock::time_point end =
      opt.timeout.count() > 0 ? Clock::now() + opt.timeout : Clock::time_point::max();

  const std::string origin = request.url;
  std::string url = request.url;
  Response resp;
  for (int hop = 0;; ++hop) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return Fail("http: cannot create a request");
    struct EasyGuard {
      CURL* e;
      curl_slist* h = nullptr;
      ~EasyGuard() {
        curl_slist_free_all(h);
        curl_easy_cleanup(e);
      }
    } eg{easy};

    resp = Response{};
    Transfer t;
    t.req = &request;
    t.resp = &resp;
    t.easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
    if (opt.stall.count() > 0) {
      // Below one byte a second for the whole stall time: nothing arrives.
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opt.stall.count()));
    }

    bool sendAuth = sameOrigin(origin, url);
    bool hasUA = false;
    for (const auto& [k, v] : request.headers) {
      if (!sendAuth &&
          (text::EqualFoldAscii(k, "authorization") || text::EqualFoldAscii(k, "cookie"))) {
        continue;
      }
      if (text::EqualFoldAscii(k, "user-agent")) hasUA = true;
      eg.h = curl_slist_append(eg.h, (k + ": " + v).c_str());
    }
    if (!hasUA && !opt.userAgent.empty()) {
      eg.h = curl_slist_append(eg.h, ("User-Agent: " + opt.userAgent).c_str());
    }
    eg.h = curl_slist_append(eg.h, "Expect:");
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, eg.h);

    if (request.method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
      if (request.method != "POST")
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    auto rc = impl_->perform(ctx, end, easy);
    // Errors after the final status arrived carry it.
    auto fail = [&t](Error e) {
      if (t.finalStatus != 0) e = e.WithStatus(t.finalStatus);
      return Fail(std::move(e));
    };
    // The caller's own end is reported as the caller's; the time-out names
    // the request.
    // The player reads what happened at which host and what to try; the
    // address and libcurl's own account stay in the chain below.
    const std::string host = hostOf(url);
    if (!rc) {
      if (ctx.Done()) return fail(ctx.Err().error());
      return fail(Explain(
          host,
          Error(fmt::format("{} {}: {}", request.method, url, rc.error().What()), rc.error())));
    }
    if (t.sinkError) return fail(*t.sinkError);
    if (*rc == CURLE_WRITE_ERROR && t.overLimit) {
      resp.truncated = true;
    } else if (*rc != CURLE_OK) {
      // libcurl's own account (the host, the address, the certificate) is
      // more precise than its code's description.
      std::string detail =
          errbuf[0] != 0 ? std::string(text::Trim(errbuf)) : std::string(curl_easy_strerror(*rc));
      return fail(Explain(
          host, Error(fmt::format("{} {}: {}", request.method, url, curl_easy_strerror(*rc)),
                      Error(std::move(detail), kindOf(*rc)))));
    }

    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    resp.status = static_cast<int>(code);
    resp.url = url;
    char* location = nullptr;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
    if (!isRedirect(code) || location == nullptr) return resp;

    std::string next = location;
    if (hop + 1 > opt.maxRedirects) {
      return Fail(fmt::format("{} {}: stopped after {} redirects", request.method, origin,
                              opt.maxRedirects));
    }
    if (opt.checkRedirect) {
      if (auto st = opt.checkRedirect(url, next); !st) return Fail(st.error());
    }
    // Browsers' rules: 303 always, 301/302 for POST, turn into a GET without body.
    if ((code == 303 && request.method != "HEAD") ||
        ((code == 301 || code == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
    }
    url = next;
  }
}

namespace {

// Percent-encodes all but the unreserved bytes; forms write a space as '+'.
std::string escape(std::string_view s, bool form) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else if (form && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string Escape(std::string_view s) { return escape(s, false); }

std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += escape(k, true) + "=" + escape(v, true);
  }
  return out;
}

}  // namespace orvanta::http
