// The application object bound to the page: the whole in-memory state of a
// run (settings, protected tokens, the site access token, the signed-in user,
// the last server list) and the operations the page calls. Every operation
// answers with a View, a flat snapshot of that state.
//
// The shell serves each page call on a thread of its own and runs startup on
// another, so every operation may overlap every other. One mutex guards the
// fields; it is never held across a site request or a file write.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/process.hpp"
#include "client/client.hpp"
#include "game/request.hpp"
#include "mcauth/mcauth.hpp"
#include "store/store.hpp"

namespace orvanta::app {

// What the page renders. Failed operations answer with the empty View.
struct View {
  bool LoggedIn = false;
  std::string Login;  // the site login of the signed-in user
  std::string APIBase;
  std::string Java8;
  std::string Java21;
  bool Remember = false;
  int64_t MemoryMB = 0;
  bool TechnicalMode = false;
  std::optional<std::vector<client::Server>> Servers;  // nullopt: no list
  std::string Notice;  // something the player must know; usually empty
};

// {"loggedIn","login","apiBase","java8","java21","remember","memoryMB",
// "technicalMode","servers","notice"}; each server with every key of a
// server entry; "servers" null when there is no list.
json::Json ToJson(const View& view);

// What the App needs from the window that shows the page. Both may be empty.
struct Host {
  // Pushes a named event with one JSON value to the page.
  std::function<void(const std::string& event, const json::Json& value)> Emit;
  // Closes the window, which ends the run.
  std::function<void()> Close;
};

// The site address used until the player sets one (a build setting).
std::string_view DefaultSite();

// Told by SaveSettings when a new site address ended the sign-in.
inline constexpr std::string_view kSiteChangedNotice =
    "Адрес сайта изменён: войдите на новом сайте";

// Begins Login's error when the player asked to be remembered and the
// secrets could not be saved; the cause follows.
inline constexpr std::string_view kNotRemembered =
    "Вход выполнен, но запомнить его не удалось, в следующий раз войдите снова: ";

// Begin Login's error without remember, and Logout's Notice, when a
// remembered sign-in could not be erased from the secrets file; the cause
// follows. The token stays on disk, so the player has to know.
inline constexpr std::string_view kNotForgotten =
    "Вход выполнен, но прежний запомненный вход стереть не удалось: ";
inline constexpr std::string_view kSignedOutNotForgotten =
    "Вы вышли, но запомненный вход стереть не удалось: ";

// The site address without its trailing "/".
std::string SiteBase(std::string_view address);
// True when both addresses name the same site (letter case and trailing "/"
// aside).
bool SameSite(std::string_view a, std::string_view b);

// How long a started game must keep running before Connect counts it started.
inline constexpr std::chrono::milliseconds kObserve{4000};

// How long OpenMods waits for the file manager to fail before it counts the
// folder opened.
inline constexpr std::chrono::milliseconds kOpenerGrace{1000};

// What only tests change: the program always runs with the defaults.
struct Options {
  std::chrono::milliseconds observe = kObserve;
  std::chrono::milliseconds openerGrace = kOpenerGrace;
  // How long a build file download may receive nothing; 0: the usual time.
  std::chrono::seconds stall{0};
  // The Microsoft services (and the clock their polling waits on).
  mcauth::Endpoints microsoft;
  // The connect pipeline; empty means game::Connect.
  std::function<Status(const Context&, game::Request)> connect;
};

class App {
 public:
  explicit App(Host host = {}, Options options = {});
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Called once by the shell with the run's context: loads the settings and
  // secrets and, when the player chose to be remembered, renews the sign-in
  // and fetches the server list. Reports nothing; failures leave the state
  // at the step reached.
  void startup(const Context& ctx);

  View State() const;
  // Fails with "укажите адрес сайта" when siteAddress is empty. Tokens
  // belong to the site that issued them: another site address signs out and
  // forgets a remembered sign-in, and the View's Notice says so.
  Result<View> SaveSettings(std::string siteAddress, std::string java8, std::string java21);
  // Fails with the memory rule's message for anything but 1024..8192 in steps of 512.
  Result<View> SetMemory(int64_t memoryMB);
  Result<View> SetTechnicalMode(bool on);

  // Signs in; with remember the site refresh token is kept for the next run,
  // without it any remembered one is forgotten. A failing server list after a
  // successful sign-in fails the call, yet the player stays signed in; so
  // does a remembered sign-in whose secrets could not be saved
  // (kNotRemembered), and an earlier one that could not be erased
  // (kNotForgotten).
  Result<View> Login(const std::string& login, const std::string& password, bool remember);
  // Signs out, asking the site to revoke a remembered refresh token. Never
  // fails; a remembered token that could not be erased from disk is told in
  // the Notice (kSignedOutNotForgotten).
  View Logout();
  // Reloads the server list; "сначала войдите" when signed out.
  Result<View> RefreshServers();

  // Starts the game of a server: settles the memory (0: the saved value, else
  // 2048), saves it with the technical-mode choice, runs the connect pipeline
  // with every progress record sent to the page as the event "progress", and
  // keeps a renewed Microsoft refresh token at once. Ends with one more
  // record: "error" with the failure's text (the call fails with the same
  // text) or "done", after which the window closes.
  Status Connect(const std::string& serverID, int64_t memoryMB, bool technicalMode);
  // Creates the server's mods folder when missing and opens it in the file
  // manager; a file manager that fails at once is an error. Needs no sign-in.
  Status OpenMods(const std::string& serverID);

 private:
  // A site client for the current address, without a token.
  client::Client anonymous() const;
  // A fresh client (40 s per request) for the address without its trailing
  // "/"; with a token, for the site that issued it. mu_ must be held.
  client::Client siteLocked(std::string token) const;
  Context context() const;
  // The context of the current sign-in, made on first use; mu_ must be held.
  Context sessionLocked();
  // Ends what runs under the current sign-in; mu_ must be held. The caller
  // runs the returned function once mu_ is released.
  CancelFunc endSessionLocked();
  View viewLocked() const;
  // A change the player makes to the settings or secrets; mu_ must be held.
  // Until the files are loaded it is also kept, and loading replays it over
  // what the files hold: start-up never undoes a change made meanwhile.
  using Change = std::function<void(store::Settings&, store::Secrets&)>;
  void changeLocked(const Change& change);
  // Reads the files once, under every change made so far; false while the
  // home directory is unavailable. writeMu_ must be held.
  bool loadLocked();
  // Write the current in-memory settings or secrets to the home directory.
  // Writes are serialised and each writes the state as it is when it runs,
  // so the files never go back to an older state than memory.
  Status writeSettings();
  Status writeSecrets();
  Status writeSecretsIn(const std::filesystem::path& home);
  void emit(const game::Progress& p) const;

  Host host_;
  Options options_;
  mutable std::mutex mu_;  // guards every field below
  Context ctx_ = Context::Background();
  store::Settings settings_;
  store::Secrets secrets_;
  std::string access_;
  std::string issuer_;  // the site address (without trailing "/") that issued access_
  client::User user_;
  std::optional<std::vector<client::Server>> servers_;
  // Counts sign-ins and sign-outs, so that a slow request started before one
  // of them does not overwrite what it did.
  uint64_t signins_ = 0;
  // What runs under the current sign-in (Connect): ended by signing out, so
  // a stalled run does not outlive the sign-in it was started with.
  std::optional<Context> session_;
  CancelFunc endSession_;
  bool loaded_ = false;          // the files have been read (set under both mutexes)
  std::vector<Change> pending_;  // changes made before that, oldest first
  std::mutex writeMu_;           // orders the file writes; taken before mu_, never inside it
  // File managers started by OpenMods, reaped once they have ended.
  std::vector<process::Child> opened_;
};

}  // namespace orvanta::app
