// The window shell: shows the launcher's page and lets its script call named
// operations and receive named events.
//
// A shell run serves the page from embedded assets, calls each bound
// operation on a thread of its own with the run's context, delivers results
// and events to the page and calls the start-up hook once, on a thread of its
// own, with that context. The context is cancelled when the run ends; the run
// waits for every thread it started before it returns. Three shells implement
// this contract over one core: the GTK window (gtk_shell.hpp), the WebView2
// window (webview2_shell.hpp) and a loopback HTTP server for a browser
// (http_shell.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"

namespace orvanta::shell {

// One page operation: the run's context (cancelled when the run ends) and
// the call's arguments (a JSON array) in, a JSON result out; a failure
// rejects the page's promise with the error's text.
using Operation = std::function<Result<json::Json>(const Context& run, const json::Json& params)>;

struct Bindings {
  std::map<std::string, Operation, std::less<>> Operations;
  // Called once per run on a thread of its own; may be empty.
  std::function<void(const Context& run)> Startup;
};

// One embedded file of the page, by its path under the page's root
// ("index.html", "img/logo.svg").
struct Asset {
  std::string_view Path;
  std::string_view Data;
};
using Assets = std::span<const Asset>;

// The asset at `path`, or null.
const Asset* FindAsset(Assets assets, std::string_view path);

struct Colour {
  uint8_t R = 0, G = 0, B = 0, A = 255;
};

struct Window {
  std::string Title;
  int Width = 0, Height = 0;
  int MinWidth = 0, MinHeight = 0;
  bool Resizable = true;
  Colour Background;
  bool Dark = false;
};

// The link between a run and the code that pushes to the page. It exists
// before the run starts and outlives it, so it can be handed out first; all
// of it may be used from any thread.
struct Link;
std::shared_ptr<Link> NewLink();

// Pushes a named event with one value to the page. Events pushed while no
// page is ready to receive them (before it has loaded, or while a browser has
// no event stream open) wait and go out in order once one is; events pushed
// after the run ended are dropped.
void Emit(Link& link, std::string_view event, json::Json value);

// Ends the run as if the window had been closed; a run that has not started
// yet ends as soon as it starts.
void Quit(Link& link);

// Fails unless params is an array of exactly `count` values.
Status ArgCount(const json::Json& params, size_t count);

// The value at `index` of a params array, with a clear error when it is
// missing or of another type; defined for std::string, int64_t and bool (a
// whole JavaScript number such as 2048.0 is an integer).
template <class T>
Result<T> Arg(const json::Json& params, size_t index);
template <>
Result<std::string> Arg<std::string>(const json::Json& params, size_t index);
template <>
Result<int64_t> Arg<int64_t>(const json::Json& params, size_t index);
template <>
Result<bool> Arg<bool>(const json::Json& params, size_t index);

// An operation of typed arguments:
//   Bind<std::string, bool>([](std::string s, bool b) -> Result<json::Json> {...})
// checks the count and type of each argument before `f` runs. An `f` that
// takes the run's context first gets it:
//   Bind<std::string>([](const Context& run, std::string s) {...})
template <class... A, class F>
Operation Bind(F f) {
  return [f = std::move(f)](const Context& run, const json::Json& params) -> Result<json::Json> {
    if (auto st = ArgCount(params, sizeof...(A)); !st) return Fail(st.error());
    return [&]<size_t... I>(std::index_sequence<I...>)->Result<json::Json> {
      std::tuple<Result<A>...> args{Arg<A>(params, I)...};
      std::optional<Error> bad;
      ((bad = bad ? bad
                  : (std::get<I>(args) ? std::nullopt : std::optional(std::get<I>(args).error()))),
       ...);
      if (bad) return Fail(*bad);
      if constexpr (std::is_invocable_v<F&, const Context&, A...>) {
        return f(run, std::move(*std::get<I>(args))...);
      } else {
        return f(std::move(*std::get<I>(args))...);
      }
    }
    (std::index_sequence_for<A...>{});
  };
}

}  // namespace orvanta::shell
