// What the shells share below their core: the link's run side, the wire
// format of calls and answers, the bridge script and the optional trace file.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace orvanta::shell {

struct Event {
  std::string Name;
  json::Json Value;
};

// Hands one event to a ready page and says whether one took it (else it
// waits in the link). Called with the link's lock held, so it must only queue
// the event, never wait.
using Deliver = std::function<bool(Event&)>;

struct Link {
  std::mutex mu;
  std::deque<Event> waiting;   // pushed while no page was ready
  Deliver deliver;             // set while a page is ready
  std::function<void()> quit;  // set while a run is going
  bool quitAsked = false;
  bool ended = false;
};

// Starts a run on the link with the way to end it; false when Quit came first.
bool BeginRun(Link& link, std::function<void()> quit);
// The run is over: later events are dropped and Quit does nothing.
void EndRun(Link& link);
// A page is ready: waiting events go to `deliver` in order, then every new
// one. Attaching again hands over what waits again.
void Attach(Link& link, Deliver deliver);
// The page went away: events wait again.
void Detach(Link& link);

// One call from the page: {"id": text, "method": text, "params": array}.
struct Call {
  std::string Id;
  std::string Method;
  json::Json Params = json::Json::array();
};

// Parses a call strictly: malformed JSON, a missing or empty id, an id of
// more than 128 characters, a method that is not a text or params that are
// not an array are errors. On an error, `id` (when given) gets what CallId
// would find, without reading the text again.
Result<Call> ParseCall(std::string_view text, std::string* id = nullptr);

// The id of a message that failed ParseCall, when it has a usable one, so
// that its promise can still be rejected; else empty.
std::string CallId(std::string_view text);

bool Known(const Bindings& bindings, std::string_view method);

// Runs the call and answers {"id", "ok": true, "value"} or
// {"id", "ok": false, "error": text}; an unknown method is an error answer.
// Never throws: an exception escaping an operation becomes an error answer.
json::Json Answer(const Bindings& bindings, const Context& run, const Call& call);

// The answer to a message that could not be read as a call.
json::Json Refusal(std::string_view id, std::string_view error);

enum class Transport {
  WebKit,    // window.webkit.messageHandlers; answers evaluated in the page
  WebView2,  // window.chrome.webview.postMessage; answers evaluated in the page
  Http,      // fetch POST to <base>call, events from the stream <base>events
};

// What the bridge posts first on a transport whose calls share its one
// channel (WebView2): the page is ready for events. Never a call.
constexpr std::string_view kBridgeReady = "launcher:ready";

// The script that defines window.launcher: one promise-returning method per
// bound operation and on(event, handler). The shell answers by calling
// window.__launcherBridge.settle(text) and .deliver(text) with a JSON text.
// It tells the shell it is ready as soon as it runs, before the page's own
// scripts, and keeps events that no handler takes yet until the page
// subscribes. `base` is the HTTP path prefix of the shell's own endpoints
// (Http), or the run's secret that begins every message and is the whole
// ready message (WebKit).
std::string BridgeScript(const Bindings& bindings, Transport transport, std::string_view base = {});

// JavaScript that hands `text` to the bridge's `function` as a string literal.
std::string BridgeInvocation(std::string_view function, std::string_view text);

// The page's content rules: its own files only, no remote content, no
// framing; `connect` is the source list of fetch and event streams.
// `scripts` is the source list of scripts.
std::string ContentPolicy(std::string_view connect, std::string_view scripts = "'self'");

// The page as one document, for a web view that is handed it directly, and
// its deferred scripts, which the shell runs itself once the page has been
// painted: a page's first paint then waits for no script at all.
struct OneDocument {
  std::string html;
  std::vector<std::string> later;  // the deferred scripts' texts, in order
  // The document runs scripts of its own while it is parsed: they may need
  // the bridge, which then comes before them, not after the paint.
  bool scriptsWhileParsed = false;
};

// Each `<link rel="stylesheet" href="F">` becomes a style element and each
// `<script src="F"></script>` an inline script in its place; each
// `<script src="F" defer></script>` goes, its text to `later`. Such a script
// then runs after the document's load: it must not wait for DOMContentLoaded.
// The content rules come first in the head (`connect` as for ContentPolicy),
// with `nonce` as the one source of inline scripts. This saves the web view a
// round trip to the shell per file before the first paint. Nullopt when the
// page lacks a head or body, names a file that is not there, or an inlined
// file could end its element early; the shell then loads the page's files one
// by one.
std::optional<OneDocument> SelfContainedPage(Assets assets, std::string_view connect,
                                             std::string_view nonce);

// The MIME type of an asset by its file name extension.
std::string_view TypeOf(std::string_view path);

// Timestamped lines for tests and benchmarks: when ORVANTA_SHELL_TRACE names
// a file, each run appends "<monotonic ns> <what>" lines to it ("ready",
// "call State ok"). Never names arguments, values or texts of the page.
struct Trace {
  std::mutex mu;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, &std::fclose};
};
std::unique_ptr<Trace> OpenTrace();
void Note(Trace* trace, std::string_view what);

}  // namespace orvanta::shell
