// The part of a run every shell shares: the bindings and the link, a thread
// per call holding the run's context, the start-up hook's thread, events held
// until a page is ready, joining every thread at the end, and the trace.
//
// A backend only shows the page, carries messages both ways and runs
// closures on its UI thread. It fills a Backend, builds one Core on its
// stack, calls Start once its page is about to load, hands every message of
// the page to Receive, says PageReady / PageGone, and calls Finish when its
// UI has ended; Finish returns once no thread of the run is left.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "shell/internal.hpp"

namespace orvanta::shell {

struct Backend {
  // Runs `f` on the UI thread, in the order posted. The backend owns each
  // closure until it runs; one still waiting when the UI has ended is
  // destroyed unrun, before the backend's run returns.
  std::function<void(std::function<void()> f)> Post;
  // Evaluates a script in the page; called on the UI thread only. Backends
  // without one (HTTP) answer each call through a Replier instead.
  std::function<void(const std::string& script)> Eval;
};

// How a message of the page was taken.
enum class Verdict {
  Refused,   // not a call; Answer rejects its id when it had a usable one
  Unknown,   // a call of a method that is not bound
  Answered,  // the operation ran: Answer says ok or error
};
struct Reply {
  Verdict Kind = Verdict::Answered;
  json::Json Answer;
};
// Takes the reply to one message, on the UI thread.
using Replier = std::function<void(Reply)>;

struct Core {
  const Bindings& bindings;
  Link& link;
  Backend backend;
  std::unique_ptr<Trace> trace = OpenTrace();

  Context ctx = Context::Background();
  CancelFunc cancel;
  std::jthread startup;

  std::mutex mu;  // guards the calls below
  std::map<uint64_t, std::jthread> calls;
  std::vector<uint64_t> finished;  // calls whose thread is ending
  uint64_t nextCall = 0;
  bool over = false;  // Finish began: no new call starts
};

// Begins the run on the link (`quit` ends the UI; any thread may call it)
// and starts the start-up hook on a thread of its own with the run's
// context. False, with the link ended, when Quit came first.
bool Start(Core& core, std::function<void()> quit);

// Takes one message of the page: a malformed one or an unknown method is
// answered at once, a call runs on a thread of its own with the run's
// context. The answer goes to `reply`, or when it is empty to the page
// through Eval (a refusal without an id goes nowhere).
void Receive(Core& core, std::string_view text, Replier reply = {});

// The page's bridge is there: held events go out, then every new one, each
// through Post and Eval.
void PageReady(Core& core);
// The page went away (a reload): events wait again.
void PageGone(Core& core);

// Ends the run: later events are dropped, the context is cancelled and every
// thread the run started is joined. Closures those threads posted may still
// wait in the backend.
void Finish(Core& core);

}  // namespace orvanta::shell
