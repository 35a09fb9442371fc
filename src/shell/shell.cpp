/*
 * Holds the part of a shell that does not depend on the transport: the event queue between a run
 * and its page, the reading and answering of page calls, the bridge script and the page folded
 * into one document. Call text goes through ParseCall to Answer, whose JSON the bridge's settle
 * matches to a waiting promise by id. Events go the other way: Emit hands them to the attached
 * deliver callback or queues them until Attach. The link's state is shared between threads under
 * its mutex, and EndRun closes it for good.
 */
#include "shell/shell.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "shell/internal.hpp"

namespace orvanta::shell {

// The match is exact, including case. The pointer leads into the caller's span, so it is valid as
// long as that array is.
const Asset* FindAsset(Assets assets, std::string_view path) {
  for (const Asset& a : assets) {
    if (a.Path == path) return &a;
  }
  return nullptr;
}

std::shared_ptr<Link> NewLink() { return std::make_shared<Link>(); }

// The deliver callback runs while link.mu is held, so events from several threads go out one at a
// time. It gets the event by reference and has to leave it intact when it returns false, because
// the event is then moved into the queue.
void Emit(Link& link, std::string_view event, json::Json value) {
  std::lock_guard lock(link.mu);
  if (link.ended) return;
  Event e{std::string(event), std::move(value)};
  // Order holds: nothing jumps the events already waiting.
  if (link.waiting.empty() && link.deliver && link.deliver(e)) return;
  link.waiting.push_back(std::move(e));
}

// The request is kept even when no run has begun, so that a later BeginRun returns false. During a
// run the stored callback is called under the lock, once per Quit, so it has to bear being called
// again.
void Quit(Link& link) {
  std::lock_guard lock(link.mu);
  if (link.ended) return;
  link.quitAsked = true;
  if (link.quit) link.quit();
}

// Testing quitAsked and storing the callback happen under one lock: a Quit from another thread is
// either seen here or finds the callback in place, and cannot fall between the two.
bool BeginRun(Link& link, std::function<void()> quit) {
  std::lock_guard lock(link.mu);
  if (link.quitAsked || link.ended) return false;
  link.quit = std::move(quit);
  return true;
}

// The callbacks are called under this same lock and dropped here, so once EndRun returns neither
// Emit nor Quit can still be inside one, and what they captured may be destroyed. Nothing resets
// ended, so a link serves one run.
void EndRun(Link& link) {
  std::lock_guard lock(link.mu);
  link.ended = true;
  link.quit = nullptr;
  link.deliver = nullptr;
  link.waiting.clear();
}

// Waiting events go out first, oldest first, up to the first one refused. That one stays at the
// front, so Emit keeps queuing behind it and the next Attach tries again: with 4 and 5 waiting, a
// refusal of 4 leaves both in place.
void Attach(Link& link, Deliver deliver) {
  std::lock_guard lock(link.mu);
  if (link.ended) return;
  while (!link.waiting.empty() && deliver(link.waiting.front())) link.waiting.pop_front();
  link.deliver = std::move(deliver);
}

// Leaves the queue alone: events emitted from here on wait for the next Attach.
void Detach(Link& link) {
  std::lock_guard lock(link.mu);
  link.deliver = nullptr;
}

namespace {

// Indexes count from 0 in the code and from 1 in the message: index 0 gives "argument 1: a text
// expected".
Error badArg(size_t index, std::string_view want) {
  return Error(fmt::format("argument {}: {} expected", index + 1, want));
}

// Null stands both for params that are no array and for an index past the end, so the Arg readers
// report a missing value in the same words as one of the wrong type.
const json::Json* argAt(const json::Json& params, size_t index) {
  if (!params.is_array() || index >= params.size()) return nullptr;
  return &params[index];
}

}  // namespace

Status ArgCount(const json::Json& params, size_t count) {
  if (!params.is_array()) return Fail("arguments: an array expected");
  if (params.size() != count) {
    return Fail(fmt::format("{} arguments expected, got {}", count, params.size()));
  }
  return {};
}

template <>
Result<std::string> Arg<std::string>(const json::Json& params, size_t index) {
  const json::Json* v = argAt(params, index);
  if (v == nullptr || !v->is_string()) return Fail(badArg(index, "a text"));
  return v->get<std::string>();
}

template <>
Result<int64_t> Arg<int64_t>(const json::Json& params, size_t index) {
  const json::Json* v = argAt(params, index);
  // Above 2^63 - 1 the parser keeps a number unsigned; read as signed it
  // would arrive wrapped around (2^64 - 1 as -1).
  if (v != nullptr && v->is_number_unsigned() &&
      v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Fail(fmt::format("argument {}: an integer out of range", index + 1));
  }
  // is_number_integer also holds for unsigned values, so the range test has to come first.
  // 9223372036854775807 passes it and is returned unchanged; 9223372036854775808 does not get
  // here.
  if (v != nullptr && v->is_number_integer()) return v->get<int64_t>();
  // JavaScript numbers are doubles: 2048.0 is still the integer 2048.
  if (v != nullptr && v->is_number_float()) {
    double d = v->get<double>();
    // Doubles hold whole numbers exactly up to 2^53, about 9.007e15, so below this bound the cast
    // neither rounds nor overflows. 2048.0 gives 2048, while 1.5 fails the trunc test and 1e16 the
    // bound.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.0e15) {
      return static_cast<int64_t>(d);
    }
  }
  return Fail(badArg(index, "an integer"));
}

template <>
Result<bool> Arg<bool>(const json::Json& params, size_t index) {
  const json::Json* v = argAt(params, index);
  // Numbers are not converted: 0 and 1 are refused here.
  if (v == nullptr || !v->is_boolean()) return Fail(badArg(index, "true or false"));
  return v->get<bool>();
}

namespace {

// Looks at the id alone, so a call that callOf refuses for its method or params can still be
// answered under its own id. An id that is missing, not a text or too long gives an empty string.
std::string idOf(const json::Json& message) {
  if (!message.is_object()) return {};
  auto id = message.find("id");
  if (id == message.end() || !id->is_string()) return {};
  const auto& s = id->get_ref<const std::string&>();
  return s.size() <= 128 ? s : std::string();
}

Result<Call> callOf(const json::Json& j) {
  if (!j.is_object()) return Fail("call: an object expected");
  Call call;
  auto id = j.find("id");
  // The type is tested before get_ref, which throws when the value is not a string. The limit
  // counts UTF-8 bytes, so 64 two-byte letters already fill it.
  if (id == j.end() || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      id->get_ref<const std::string&>().size() > 128) {
    return Fail("call: \"id\" must be a non-empty text of at most 128 characters");
  }
  call.Id = id->get<std::string>();
  auto method = j.find("method");
  if (method == j.end() || !method->is_string()) return Fail("call: \"method\" must be a text");
  call.Method = method->get<std::string>();
  // Absent params are accepted and leave the default of Call in place; when the member is there it
  // has to be an array, so null is refused too.
  if (auto params = j.find("params"); params != j.end()) {
    if (!params->is_array()) return Fail("call: \"params\" must be an array");
    call.Params = *params;
  }
  return call;
}

}  // namespace

// The id is written in one case: the text was valid JSON but no valid call. After a success or a
// JSON error the caller's string keeps its old value.
Result<Call> ParseCall(std::string_view text, std::string* id) {
  auto parsed = json::Parse(text, 64);
  if (!parsed) return Fail(Wrap("call", parsed.error()));
  auto call = callOf(*parsed);
  if (!call && id != nullptr) *id = idOf(*parsed);
  return call;
}

std::string CallId(std::string_view text) {
  auto parsed = json::Parse(text, 64);
  return parsed ? idOf(*parsed) : std::string();
}

// A name bound to an empty function counts as unknown, since calling it would throw
// std::bad_function_call. BridgeScript leaves such names out too, so the page is not offered them.
bool Known(const Bindings& bindings, std::string_view method) {
  auto it = bindings.Operations.find(method);
  return it != bindings.Operations.end() && it->second;
}

// Builds the failure shape that the bridge's settle expects: with ok other than true, the promise
// is rejected with the error text.
json::Json Refusal(std::string_view id, std::string_view error) {
  json::Json a = json::Json::object();
  a["id"] = std::string(id);
  a["ok"] = false;
  a["error"] = std::string(error);
  return a;
}

json::Json Answer(const Bindings& bindings, const Context& run, const Call& call) {
  if (!Known(bindings, call.Method)) {
    return Refusal(call.Id, fmt::format("unknown method \"{}\"", call.Method));
  }
  // A std::exception thrown by an operation becomes a refusal like a returned error, so the
  // promise on the page still settles. The lookup below needs no check for end(), because Known
  // has just found the name.
  try {
    Result<json::Json> r = bindings.Operations.find(call.Method)->second(run, call.Params);
    if (!r) return Refusal(call.Id, r.error().What());
    json::Json a = json::Json::object();
    a["id"] = call.Id;
    a["ok"] = true;
    a["value"] = std::move(*r);
    return a;
  } catch (const std::exception& e) {
    return Refusal(call.Id, fmt::format("{}: internal error: {}", call.Method, e.what()));
  }
}

namespace {

// The bridge, one script for every transport; placeholders: METHODS (a JSON
// array of names), TRANSPORT, BASE and READY (JSON texts).
constexpr std::string_view kBridge = R"js((() => {
  "use strict";
  if (window.launcher) return;
  const methods = @METHODS@;
  const transport = @TRANSPORT@;
  const base = @BASE@;
  const pending = new Map();
  const handlers = new Map();

  const newId = () => {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  };
  const parse = (text) => {
    try { return JSON.parse(text); } catch (e) { return null; }
  };
  const settle = (text) => {
    const m = parse(text);
    if (!m || typeof m.id !== "string") return;
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok === true) p.resolve(m.value);
    else p.reject(typeof m.error === "string" ? m.error : "launcher: malformed answer");
  };
  const fail = (id, error) => settle(JSON.stringify({ id, ok: false, error }));
  // Events for which the page has no handler yet wait here, so a page that
  // subscribes late still gets them, in order.
  const held = new Map();
  const fire = (event, value) => {
    for (const h of handlers.get(event)) {
      try { h(value); } catch (e) { setTimeout(() => { throw e; }); }
    }
  };
  const deliver = (text) => {
    const m = parse(text);
    if (!m || typeof m.event !== "string") return;
    if (handlers.has(m.event) && !held.has(m.event)) return fire(m.event, m.value);
    if (!held.has(m.event)) held.set(m.event, []);
    held.get(m.event).push(m.value);
  };

  // The WebKit handlers answer every frame; the shell takes only messages
  // that carry the run's secret, which only this top-frame script knows.
  const webkit = transport === "webkit" ? window.webkit.messageHandlers : null;
  const post = transport === "webkit"
    ? (id, text) => webkit.launcher.postMessage(base + text)
    : transport === "webview2"
    ? (id, text) => window.chrome.webview.postMessage(text)
    : (id, text) => {
        fetch(base + "call", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: text,
          cache: "no-store",
          credentials: "omit",
        }).then((r) => r.text()).then(settle, (e) => fail(id, "launcher: " + String(e && e.message || e)));
      };
  const call = (method, params) => new Promise((resolve, reject) => {
    let id = newId();
    while (pending.has(id)) id = newId();
    pending.set(id, { resolve, reject });
    try {
      post(id, JSON.stringify({ id, method, params }));
    } catch (e) {
      fail(id, "launcher: " + String(e && e.message || e));
    }
  });

  const api = {};
  for (const name of methods) api[name] = (...params) => call(name, params);
  api.on = (event, handler) => {
    if (typeof handler !== "function") throw new TypeError("launcher.on: handler must be a function");
    if (!handlers.has(event)) handlers.set(event, []);
    handlers.get(event).push(handler);
    if (held.has(event)) {
      setTimeout(() => {
        const values = held.get(event) || [];
        held.delete(event);
        for (const v of values) fire(event, v);
      });
    }
  };
  Object.defineProperty(window, "launcher", { value: Object.freeze(api), enumerable: true });
  Object.defineProperty(window, "__launcherBridge", { value: Object.freeze({ settle, deliver }) });

  // The shell holds events until the bridge is here to take them.
  if (transport === "webkit") {
    webkit.launcherReady.postMessage(base);
  } else if (transport === "webview2") {
    window.chrome.webview.postMessage(@READY@);
  } else {
    const stream = new EventSource(base + "events");
    stream.onmessage = (e) => deliver(e.data);
  }
})();
)js";

// Replaces the first occurrence and leaves the text alone when there is none, which suffices
// because each placeholder stands once in kBridge.
void replace(std::string& s, std::string_view what, std::string_view with) {
  auto at = s.find(what);
  if (at != std::string::npos) s.replace(at, what.size(), with);
}

}  // namespace

// The values go in as JSON texts, which brings their quotes and escapes along, so the script has
// none around the placeholders. Operations named State and Login become ["Login","State"], in the
// map's order.
std::string BridgeScript(const Bindings& bindings, Transport transport, std::string_view base) {
  json::Json names = json::Json::array();
  for (const auto& [name, op] : bindings.Operations) {
    if (op) names.push_back(name);
  }
  std::string s(kBridge);
  replace(s, "@METHODS@", json::Dump(names));
  // These names have to match the strings the script compares transport with; one it does not know
  // would take the HTTP branch.
  std::string_view name = transport == Transport::WebKit     ? "webkit"
                          : transport == Transport::WebView2 ? "webview2"
                                                             : "http";
  replace(s, "@TRANSPORT@", json::Dump(json::Json(std::string(name))));
  replace(s, "@BASE@", json::Dump(json::Json(std::string(base))));
  replace(s, "@READY@", json::Dump(json::Json(std::string(kBridgeReady))));
  return s;
}

// The text is JSON already and is quoted a second time, because settle and deliver parse their
// argument themselves. The function name goes in unquoted and has to be one of those two.
std::string BridgeInvocation(std::string_view function, std::string_view text) {
  // A JSON string literal is a JavaScript string literal too.
  return fmt::format("window.__launcherBridge.{}({});", function,
                     json::Dump(json::Json(std::string(text))));
}

// Both arguments are inserted as they stand, so each has to be a full source list with its own
// quotes, such as 'none' or 'self' 'nonce-x'.
std::string ContentPolicy(std::string_view connect, std::string_view scripts) {
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data:; font-src 'self'; connect-src {}; object-src 'none'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
      scripts, connect);
}

namespace {

// Folding A to Z is enough, since HTML compares tag names without regard to ASCII case: </SCRIPT>
// ends a script just as </script> does.
bool containsNoCase(std::string_view text, std::string_view what) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto it = std::search(text.begin(), text.end(), what.begin(), what.end(),
                        [&](char a, char b) { return lower(a) == lower(b); });
  return it != text.end();
}

// Replaces each `open` NAME `close` of `html`, NAME free of quotes, with
// make(content of NAME); other tags stay. False when a named file is missing
// or make refuses it.
bool inlineTags(std::string& html, Assets assets, std::string_view open, std::string_view close,
                const std::function<std::optional<std::string>(std::string_view)>& make) {
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
    size_t name = at + open.size();
    size_t quote = html.find('"', name);
    if (quote == std::string::npos) return true;
    // close begins with the quote that ends NAME, so it is compared from that quote on. In <script
    // src="x.js" async> the tail differs, and the search resumes behind the name with the tag
    // untouched.
    if (std::string_view(html).substr(quote, close.size()) != close) {
      at = quote;
      continue;
    }
    const Asset* asset = FindAsset(assets, std::string_view(html).substr(name, quote - name));
    if (asset == nullptr) return false;
    auto with = make(asset->Data);
    if (!with) return false;
    html.replace(at, quote + close.size() - at, *with);
    // Stepping over the inserted text keeps a tag-like string inside a file from being replaced in
    // turn.
    at += with->size();
  }
  return true;
}

}  // namespace

std::optional<OneDocument> SelfContainedPage(Assets assets, std::string_view connect,
                                             std::string_view nonce) {
  const Asset* index = FindAsset(assets, "index.html");
  if (index == nullptr) return std::nullopt;
  OneDocument page{.html = std::string(index->Data)};
  std::string& html = page.html;
  std::string script = fmt::format("<script nonce=\"{}\">", nonce);
  // The passes are joined by &&, so the first failure skips the rest; the half-changed page is
  // then dropped below.
  bool whole = inlineTags(html, assets, "<link rel=\"stylesheet\" href=\"", "\">",
                          [](std::string_view css) -> std::optional<std::string> {
                            // This text would end the style element early and turn the rest of the
                            // sheet into page markup.
                            if (containsNoCase(css, "</style")) return std::nullopt;
                            return "<style>" + std::string(css) + "</style>";
                          }) &&
               inlineTags(html, assets, "<script src=\"", "\" defer></script>",
                          [&](std::string_view js) -> std::optional<std::string> {
                            // Deferred scripts lose their tag and are collected in document order,
                            // to be run by whoever shows the page.
                            page.later.emplace_back(js);
                            return std::string();
                          }) &&
               inlineTags(html, assets, "<script src=\"", "\"></script>",
                          [&](std::string_view js) -> std::optional<std::string> {
                            // Besides the end tag, <!-- is refused: after it, a nested <script
                            // makes the parser pass over the next </script>.
                            if (containsNoCase(js, "</script") || containsNoCase(js, "<!--")) {
                              return std::nullopt;
                            }
                            page.scriptsWhileParsed = true;
                            return script + std::string(js) + "</script>";
                          });
  // The literal tag is needed; a head element with attributes is not found and yields no document.
  constexpr std::string_view kHead = "<head>";
  size_t head = html.find(kHead);
  size_t body = html.rfind("</body>");
  if (!whole || head == std::string::npos || body == std::string::npos || body < head) {
    return std::nullopt;
  }
  std::string policy = ContentPolicy(connect, fmt::format("'self' 'nonce-{}'", nonce));
  // A policy in a meta element does not apply to content before it, so it goes directly behind
  // <head>, ahead of the inlined scripts. Its nonce is the one their tags carry.
  html.insert(head + kHead.size(),
              fmt::format("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">", policy));
  return page;
}

std::string_view TypeOf(std::string_view path) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
  };
  // The order of the table does not matter: "data.json" does not end in ".js". Case does, so
  // "A.PNG" gets the fallback type.
  for (const Kind& k : kKinds) {
    if (path.ends_with(k.ext)) return k.type;
  }
  return "application/octet-stream";
}

// An unset or empty variable and a file that cannot be opened both give null, which Note takes as
// tracing switched off.
std::unique_ptr<Trace> OpenTrace() {
  const char* path = std::getenv("ORVANTA_SHELL_TRACE");
  if (path == nullptr || *path == '\0') return nullptr;
  auto t = std::make_unique<Trace>();
  t->file.reset(std::fopen(path, "ae"));
  if (!t->file) return nullptr;
  return t;
}

void Note(Trace* trace, std::string_view what) {
  if (trace == nullptr) return;
  // The steady clock does not jump with the system time, so the stamps serve to measure spans and
  // not to tell the time of day.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  std::lock_guard lock(trace->mu);
  // A string_view need not end in a zero, so its length is passed along.
  std::fprintf(trace->file.get(), "%lld %.*s\n", static_cast<long long>(ns),
               static_cast<int>(what.size()), what.data());
  // Flushing after each line keeps what was noted even if the process dies.
  std::fflush(trace->file.get());
}

}  // namespace orvanta::shell
