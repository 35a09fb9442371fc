/*
 * Runs the page's calls on threads of their own and brings answers and events back to the UI
 * thread through the backend's Post. Receive refuses a message or starts a thread for it, and
 * either way the reply goes out through answer. Start must come before Receive, since call threads
 * use the context it sets. Receive, the call threads and Finish share calls, finished and over
 * under mu.
 */
#include "shell/core.hpp"

#include <utility>

#include <fmt/format.h>

namespace orvanta::shell {
namespace {

// Hands the reply to `reply` or to the page, with its trace line, on the UI
// thread.
void answer(Core& core, const Replier& reply, Reply r, std::string trace) {
  core.backend.Post([&core, reply, r = std::move(r), trace = std::move(trace)]() mutable {
    Note(core.trace.get(), trace);
    if (reply) return reply(std::move(r));
    if (r.Kind == Verdict::Refused && r.Answer["id"].get_ref<const std::string&>().empty()) return;
    core.backend.Eval(BridgeInvocation("settle", json::Dump(r.Answer)));
  });
}

// Joins the threads of calls that have answered.
void reap(Core& core) {
  // Declared outside the locked block: its threads are joined when it is destroyed, after mu is
  // free, so other calls can go on meanwhile.
  std::vector<std::jthread> done;
  {
    std::lock_guard lock(core.mu);
    for (uint64_t id : core.finished) {
      auto node = core.calls.extract(id);
      if (node) done.push_back(std::move(node.mapped()));
    }
    core.finished.clear();
  }
}

}  // namespace

bool Start(Core& core, std::function<void()> quit) {
  if (!BeginRun(core.link, std::move(quit))) {
    EndRun(core.link);
    return false;
  }
  std::tie(core.ctx, core.cancel) = WithCancel(Context::Background());
  if (core.bindings.Startup) {
    core.startup = std::jthread([&core] { core.bindings.Startup(core.ctx); });
  }
  return true;
}

void Receive(Core& core, std::string_view text, Replier reply) {
  reap(core);
  std::string refusedId;
  auto call = ParseCall(text, &refusedId);
  if (!call) {
    return answer(core, reply, {Verdict::Refused, Refusal(refusedId, call.error().What())},
                  "call refused");
  }
  if (!Known(core.bindings, call->Method)) {
    return answer(core, reply, {Verdict::Unknown, Answer(core.bindings, core.ctx, *call)},
                  "call unknown");
  }
  std::unique_lock lock(core.mu);
  if (core.over) {
    lock.unlock();
    return answer(core, reply, {Verdict::Refused, Refusal(call->Id, "the launcher is closing")},
                  "call refused");
  }
  uint64_t id = core.nextCall++;
  // Started with mu held, so the thread cannot list its id in finished before the id is in calls,
  // and Finish either finds the thread there or has already set over.
  core.calls.emplace(id, std::jthread([&core, id, reply = std::move(reply), c = std::move(*call)] {
                       json::Json a = Answer(core.bindings, core.ctx, c);
                       std::string trace = fmt::format("call {} {}", c.Method,
                                                       a["ok"].get<bool>() ? "ok" : "error");
                       answer(core, reply, {Verdict::Answered, std::move(a)}, std::move(trace));
                       std::lock_guard done(core.mu);
                       core.finished.push_back(id);
                     }));
}

void PageReady(Core& core) {
  Note(core.trace.get(), "ready");
  Attach(core.link, [&core](Event& e) {
    json::Json m = json::Json::object();
    m["event"] = e.Name;
    m["value"] = e.Value;
    // Called under the link's lock: only hand it over.
    core.backend.Post([&core, script = BridgeInvocation("deliver", json::Dump(m))] {
      core.backend.Eval(script);
    });
    return true;
  });
}

void PageGone(Core& core) { Detach(core.link); }

void Finish(Core& core) {
  EndRun(core.link);
  // Empty when Start returned false, as no context was made then.
  if (core.cancel) core.cancel();
  // Assigning an empty thread joins the hook, so a hook that ignores its context holds up Finish
  // here.
  core.startup = {};
  // Filled under the lock but joined after it: an ending call needs mu to add its id, so joining
  // with mu held would deadlock.
  std::map<uint64_t, std::jthread> calls;
  {
    std::lock_guard lock(core.mu);
    core.over = true;
    calls.swap(core.calls);
    core.finished.clear();
  }
  calls.clear();
}

}  // namespace orvanta::shell
