// The launcher's entry: one App bound to the page, shown in the window, or
// served to a browser on 127.0.0.1 when ORVANTA_SHELL=http.
#include <cstdlib>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "app/app.hpp"
#include "main.hpp"
#include "shell/frontend.hpp"
#include "shell/shell.hpp"

using namespace orvanta;

namespace {

// Turns an operation's outcome into what the page receives: the view as JSON, or the same error
// passed on.
Result<json::Json> view(Result<app::View> r) {
  if (!r) return Fail(r.error());
  return app::ToJson(*r);
}

// An operation with no result: null on success.
Result<json::Json> done(Status st) {
  if (!st) return Fail(st.error());
  return json::Json();
}

// The lambdas hold a reference to the App, so the bindings must not be used after it is gone. In
// main the App is declared first and is therefore destroyed last.
shell::Bindings bind(app::App& a) {
  using shell::Bind;
  shell::Bindings b;
  auto& ops = b.Operations;
  ops["State"] = Bind<>([&a] { return view(a.State()); });
  // The template arguments list the parameters in the order the lambda takes them, so the two must
  // be changed together. The same holds for the operations below.
  ops["SaveSettings"] = Bind<std::string, std::string, std::string>(
      [&a](std::string site, std::string java8, std::string java21) {
        return view(a.SaveSettings(std::move(site), std::move(java8), std::move(java21)));
      });
  ops["SetMemory"] = Bind<int64_t>([&a](int64_t mb) { return view(a.SetMemory(mb)); });
  ops["SetTechnicalMode"] = Bind<bool>([&a](bool on) { return view(a.SetTechnicalMode(on)); });
  ops["Login"] = Bind<std::string, std::string, bool>(
      [&a](std::string login, std::string password, bool remember) {
        return view(a.Login(login, password, remember));
      });
  ops["Logout"] = Bind<>([&a] { return view(a.Logout()); });
  ops["RefreshServers"] = Bind<>([&a] { return view(a.RefreshServers()); });
  ops["Connect"] =
      Bind<std::string, int64_t, bool>([&a](std::string id, int64_t mb, bool technical) {
        return done(a.Connect(id, mb, technical));
      });
  ops["OpenMods"] = Bind<std::string>([&a](std::string id) { return done(a.OpenMods(id)); });
  // Kept out of the operations table: it takes a Context and has no name there for the page to
  // call.
  b.Startup = [&a](const Context& ctx) { a.startup(ctx); };
  return b;
}

// The window of the launcher.
shell::Window window() {
  return shell::Window{.Title = "Orvanta Launcher",
                       .Width = 420,
                       .Height = 780,
                       .MinWidth = 380,
                       .MinHeight = 700,
                       .Resizable = true,
                       .Background = {16, 22, 20, 255},
                       .Dark = true};
}

}  // namespace

int main() {
  const char* env = std::getenv("ORVANTA_SHELL");
  // getenv returns null for an unset variable, and a string_view must not be built from null.
  // Unset and empty both end up as "", which selects the window.
  std::string_view mode = env != nullptr ? env : "";
  if (mode != "" && mode != entry::kWindowShell && mode != "http") {
    entry::Say(fmt::format("ORVANTA_SHELL must be \"{}\" or \"http\", not \"{}\"",
                           entry::kWindowShell, mode));
    return 1;
  }
  shell::Assets assets = shell::Frontend();
  if (shell::FindAsset(assets, "index.html") == nullptr) {
    entry::Say("the page is missing from this build (frontend/dist)");
    return 1;
  }
  // Only the window needs this check; the browser mode must still start on a machine without a
  // display.
  if (mode != "http") {
    if (std::string why = entry::NoWindow(); !why.empty()) {
      entry::Say(why);
      return 1;
    }
  }
  // The link comes first because the App's callbacks need it, while the shell that uses it starts
  // last. The callbacks hold shared copies, so it stays alive as long as the App can emit or
  // close.
  auto link = shell::NewLink();
  app::App launcher(app::Host{
      .Emit = [link](const std::string& event,
                     const json::Json& value) { shell::Emit(*link, event, value); },
      .Close = [link] { shell::Quit(*link); },
  });
  shell::Bindings bindings = bind(launcher);
  if (mode == "http") return entry::ServeBrowser(assets, bindings, link);
  return entry::ShowWindow(window(), assets, bindings, link);
}
