#include "app/app.hpp"

#include <algorithm>
#include <utility>

#include "app/internal.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "game/game.hpp"
#include "game/request.hpp"

namespace orvanta::app {

std::string_view DefaultSite() { return ORVANTA_DEFAULT_SITE; }

std::string SiteBase(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

bool SameSite(std::string_view a, std::string_view b) {
  return text::AsciiLower(SiteBase(a)) == text::AsciiLower(SiteBase(b));
}

json::Json ToJson(const View& view) {
  json::Json j = json::Json::object();
  j["loggedIn"] = view.LoggedIn;
  j["login"] = view.Login;
  j["apiBase"] = view.APIBase;
  j["java8"] = view.Java8;
  j["java21"] = view.Java21;
  j["remember"] = view.Remember;
  j["memoryMB"] = view.MemoryMB;
  j["technicalMode"] = view.TechnicalMode;
  if (view.Servers) {
    json::Json list = json::Json::array();
    for (const client::Server& s : *view.Servers) list.push_back(client::ToJson(s));
    j["servers"] = std::move(list);
  } else {
    j["servers"] = nullptr;
  }
  j["notice"] = view.Notice;
  return j;
}

std::string_view buildArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
#error "unsupported processor architecture"
#endif
}

Result<process::Child> openFolder(const Context& ctx, const std::filesystem::path& folder,
                                  std::chrono::milliseconds grace) {
  auto child = process::Start(process::Invocation{.program = std::string(fileManager()),
                                                  .args = {files::FromPath(folder)}});
  if (!child) return child;
  auto [wait, stop] = WithTimeout(ctx, grace);
  auto code = child->Wait(wait);
  stop();
  if (code && openerFailed(*code)) {
    return Fail(std::string(fileManager()) + " не открыл папку (код " + std::to_string(*code) +
                "), откройте её сами: " + files::FromPath(folder));
  }
  return child;
}

App::App(Host host, Options options) : host_(std::move(host)), options_(std::move(options)) {}

void App::startup(const Context& ctx) {
  uint64_t signins = 0;
  {
    std::lock_guard lock(mu_);
    ctx_ = ctx;
    signins = signins_;
  }
  {
    std::lock_guard order(writeMu_);
    if (!loadLocked()) return;
  }
  store::Settings settings;
  store::Secrets secrets;
  {
    std::lock_guard lock(mu_);
    // The player signed in or out already: nothing to renew.
    if (signins_ != signins || !access_.empty()) return;
    settings = settings_;
    secrets = secrets_;
  }
  if (!settings.Remember || secrets.RefreshToken.empty()) return;
  // A token goes only to the site that issued it.
  if (!secrets.Site.empty() && !SameSite(secrets.Site, settings.APIBase)) return;

  client::Client site = anonymous();
  // A refused renewal keeps the stored token for the next start.
  auto tokens = site.Refresh(ctx, secrets.RefreshToken);
  if (!tokens) return;
  {
    std::lock_guard lock(mu_);
    // The player signed in or out meanwhile: that choice wins.
    if (signins_ != signins) return;
    access_ = tokens->AccessToken;
    issuer_ = site.Base;
    secrets_.RefreshToken = tokens->RefreshToken;
    secrets_.Site = site.Base;
    user_ = tokens->User;
    signins = ++signins_;
  }
  (void)writeSecrets();
  auto list = site.Servers(ctx);
  std::lock_guard lock(mu_);
  if (signins_ == signins) servers_ = list ? std::move(*list) : std::nullopt;
}

View App::State() const {
  std::lock_guard lock(mu_);
  return viewLocked();
}

Result<View> App::SaveSettings(std::string siteAddress, std::string java8, std::string java21) {
  if (siteAddress.empty()) return Fail("укажите адрес сайта");
  bool signedOut = false;
  bool forgot = false;
  CancelFunc end;
  {
    std::lock_guard lock(mu_);
    // Before the files are read, replaying the change over them does this.
    const bool moved = loaded_ && !SameSite(settings_.APIBase, siteAddress);
    signedOut = !access_.empty() && !SameSite(issuer_, siteAddress);
    forgot = !secrets_.RefreshToken.empty() &&
             !SameSite(secrets_.Site.empty() ? settings_.APIBase : secrets_.Site, siteAddress);
    // Tokens belong to the site that issued them; a file's token without a
    // site was issued by the site the file's settings name.
    changeLocked([site = std::move(siteAddress), java8 = std::move(java8),
                  java21 = std::move(java21)](store::Settings& s, store::Secrets& x) {
      const std::string issuer = x.Site.empty() ? s.APIBase : x.Site;
      if (!SameSite(issuer, site)) {
        x.RefreshToken.clear();
        x.Site.clear();
      }
      s.APIBase = site;
      s.Java8 = java8;
      s.Java21 = java21;
    });
    if (signedOut) {
      access_.clear();
      issuer_.clear();
      user_ = client::User{};
      servers_.reset();
      end = endSessionLocked();
    }
    // A sign-in or renewal on its way to the old site no longer counts.
    if (moved || signedOut) ++signins_;
  }
  if (end) end();
  if (signedOut || forgot) (void)writeSecrets();
  if (auto st = writeSettings(); !st) return Fail(st.error());
  View v = State();
  if (signedOut) v.Notice = std::string(kSiteChangedNotice);
  return v;
}

Result<View> App::SetMemory(int64_t memoryMB) {
  if (!game::ValidMemory(memoryMB)) return Fail(std::string(game::MemoryMessage));
  {
    std::lock_guard lock(mu_);
    changeLocked([memoryMB](store::Settings& s, store::Secrets&) { s.MemoryMB = memoryMB; });
  }
  if (auto st = writeSettings(); !st) return Fail(st.error());
  return State();
}

Result<View> App::SetTechnicalMode(bool on) {
  {
    std::lock_guard lock(mu_);
    changeLocked([on](store::Settings& s, store::Secrets&) { s.TechnicalMode = on; });
  }
  if (auto st = writeSettings(); !st) return Fail(st.error());
  return State();
}

Result<View> App::Login(const std::string& login, const std::string& password, bool remember) {
  client::Client site = anonymous();
  Context ctx = context();
  auto tokens = site.Login(ctx, login, password);
  if (!tokens) return Fail(tokens.error());
  uint64_t signins = 0;
  bool hadRemembered = false;
  {
    std::lock_guard lock(mu_);
    // The player moved to another site meanwhile: these tokens are not for it.
    if (!SameSite(settings_.APIBase, site.Base))
      return Fail("адрес сайта изменился, войдите снова");
    hadRemembered = !secrets_.RefreshToken.empty();
    access_ = tokens->AccessToken;
    issuer_ = site.Base;
    user_ = tokens->User;
    // Without remember, a token remembered earlier is forgotten (not revoked).
    changeLocked(
        [remember, token = remember ? tokens->RefreshToken : std::string(),
         issuer = remember ? site.Base : std::string()](store::Settings& s, store::Secrets& x) {
          s.Remember = remember;
          x.RefreshToken = token;
          x.Site = issuer;
        });
    signins = ++signins_;
  }
  // The sign-in holds even when the files cannot be written, but a player
  // who asked to be remembered learns that he will not be.
  (void)writeSettings();
  Status saved = writeSecrets();
  std::string unsaved;
  if (remember && !saved) unsaved = std::string(kNotRemembered) + saved.error().What();
  if (!remember && hadRemembered && !saved) {
    unsaved = std::string(kNotForgotten) + saved.error().What();
  }

  auto list = site.Servers(ctx);
  std::lock_guard lock(mu_);
  if (signins_ == signins) servers_ = list ? std::move(*list) : std::nullopt;
  if (!list && !unsaved.empty())
    return Fail(Error(list.error().What() + "\n" + unsaved, list.error()));
  if (!list) return Fail(list.error());
  if (!unsaved.empty()) return Fail(unsaved);
  return viewLocked();
}

View App::Logout() {
  std::string remembered;
  std::string issuer;
  CancelFunc end;
  {
    std::lock_guard lock(mu_);
    remembered = secrets_.RefreshToken;
    issuer = SiteBase(secrets_.Site.empty() ? settings_.APIBase : secrets_.Site);
    // A Connect of this sign-in ends now, not when its stalled request would.
    end = endSessionLocked();
  }
  if (end) end();
  // Only a remembered token is worth revoking; the outcome does not matter.
  // It goes back to the site that issued it, whatever the settings say now.
  if (!remembered.empty()) {
    (void)client::Client{.Base = issuer}.Logout(context(), remembered);
  }
  {
    std::lock_guard lock(mu_);
    access_.clear();
    issuer_.clear();
    user_ = client::User{};
    servers_.reset();
    changeLocked([](store::Settings&, store::Secrets& x) {
      x.RefreshToken.clear();
      x.Site.clear();
    });
    ++signins_;
  }
  Status erased = writeSecrets();
  View v = State();
  if (!remembered.empty() && !erased) {
    v.Notice = std::string(kSignedOutNotForgotten) + erased.error().What();
  }
  return v;
}

Result<View> App::RefreshServers() {
  std::optional<client::Client> site;
  Context ctx = Context::Background();
  uint64_t signins = 0;
  {
    std::lock_guard lock(mu_);
    if (access_.empty()) return Fail("сначала войдите");
    site = siteLocked(access_);
    signins = signins_;
    ctx = ctx_;
  }
  auto list = site->Servers(ctx);
  if (!list) return Fail(list.error());
  std::lock_guard lock(mu_);
  if (signins_ == signins) servers_ = std::move(*list);
  return viewLocked();
}

Status App::Connect(const std::string& serverID, int64_t memoryMB, bool technicalMode) {
  std::string access;
  std::optional<client::Client> site;
  Context ctx = Context::Background();
  store::Settings settings;
  std::string microsoftRefresh;
  {
    std::lock_guard lock(mu_);
    if (access_.empty()) return Fail("сначала войдите");
    int64_t memory = memoryMB != 0 ? memoryMB : settings_.MemoryMB != 0 ? settings_.MemoryMB : 2048;
    if (!game::ValidMemory(memory)) return Fail(std::string(game::MemoryMessage));
    changeLocked([memory, technicalMode](store::Settings& s, store::Secrets&) {
      s.MemoryMB = memory;
      s.TechnicalMode = technicalMode;
    });
    access = access_;
    site = siteLocked(access_);
    ctx = sessionLocked();
    settings = settings_;
    microsoftRefresh = secrets_.MicrosoftRefresh;
  }
  auto home = store::Home();
  if (!home) return Fail(home.error());
  // The choice stays even when it cannot be written.
  (void)writeSettings();

  auto config = site->AuthConfig(ctx);
  if (!config) return Fail(config.error());

  game::Request req{
      .API = site,
      .AccessToken = access,
      .ProfileID = serverID,
      .Java8 = settings.Java8,
      .Java21 = settings.Java21,
      .MemoryMB = settings.MemoryMB,
      .DataRoot = *home,
      .Observe = options_.observe,
      .Stall = options_.stall,
      .OS = std::string(buildOS()),
      .Arch = std::string(buildArch()),
      .TechnicalMode = technicalMode,
      .Microsoft = mcauth::Client{.ClientID = config->ClientID,
                                  .Tenant = config->Tenant,
                                  .Services = options_.microsoft},
      .MicrosoftRefresh = microsoftRefresh,
      // A run that the player signed out of has nothing more to show.
      .OnProgress =
          [this, ctx](const game::Progress& p) {
            if (!ctx.Done()) emit(p);
          },
      .SaveMicrosoft =
          [this, dir = *home](const std::string& token) {
            {
              std::lock_guard lock(mu_);
              changeLocked(
                  [token](store::Settings&, store::Secrets& x) { x.MicrosoftRefresh = token; });
            }
            // Not reported: the run goes on with the token in memory.
            (void)writeSecretsIn(dir);
          },
  };
  decltype(options_.connect) run = options_.connect ? options_.connect : game::Connect;
  if (auto st = run(ctx, std::move(req)); !st) {
    if (ctx.Done() && !context().Done()) {
      // Ended by signing out: the page has moved on, so no record follows.
      return Fail(Error("подключение прервано: вы вышли", st.error()));
    }
    emit(game::Progress{.Phase = "error", .Message = st.error().What()});
    return Fail(st.error());
  }
  emit(game::Progress{.Phase = "done", .Message = "Minecraft запущен"});
  if (host_.Close) host_.Close();
  return {};
}

Status App::OpenMods(const std::string& serverID) {
  auto home = store::Home();
  if (!home) return Fail(home.error());
  auto dir = game::ModsDir(*home, serverID);
  if (!dir) return Fail(dir.error());
  if (auto st = files::MakeDirs(*dir); !st) return st;
  auto child = openFolder(context(), *dir, options_.openerGrace);
  if (!child) return Fail(child.error());
  // The file manager is not waited for; ended ones are reaped here so that
  // none stays a zombie for the rest of the run.
  std::lock_guard lock(mu_);
  std::erase_if(opened_,
                [](const process::Child& c) { return c.Exited() && c.Wait().has_value(); });
  opened_.push_back(*child);
  return {};
}

void App::emit(const game::Progress& p) const {
  if (host_.Emit) host_.Emit("progress", game::ToJson(p));
}

client::Client App::anonymous() const {
  std::lock_guard lock(mu_);
  return siteLocked("");
}

client::Client App::siteLocked(std::string token) const {
  std::string base = token.empty() ? SiteBase(settings_.APIBase) : issuer_;
  return client::Client{.Base = std::move(base), .Token = std::move(token)};
}

Context App::context() const {
  std::lock_guard lock(mu_);
  return ctx_;
}

Context App::sessionLocked() {
  if (!session_) {
    auto [session, end] = WithCancel(ctx_);
    session_ = std::move(session);
    endSession_ = std::move(end);
  }
  return *session_;
}

CancelFunc App::endSessionLocked() {
  session_.reset();
  return std::exchange(endSession_, nullptr);
}

View App::viewLocked() const {
  View v;
  v.LoggedIn = !access_.empty();
  v.Login = user_.Login;
  v.APIBase = settings_.APIBase;
  v.Java8 = settings_.Java8;
  v.Java21 = settings_.Java21;
  v.Remember = settings_.Remember;
  v.MemoryMB = settings_.MemoryMB;
  v.TechnicalMode = settings_.TechnicalMode;
  v.Servers = servers_;
  return v;
}

void App::changeLocked(const Change& change) {
  change(settings_, secrets_);
  if (!loaded_) pending_.push_back(change);
}

bool App::loadLocked() {
  if (loaded_) return true;
  auto home = store::Home();
  if (!home) return false;
  store::Settings settings = store::LoadSettings(*home, DefaultSite());
  // Unreadable secrets (damaged, another user's) count as none; the next
  // sign-in writes a fresh file.
  store::Secrets secrets = store::LoadSecrets(*home).value_or(store::Secrets{});
  std::lock_guard lock(mu_);
  for (const Change& change : pending_) change(settings, secrets);
  pending_.clear();
  settings_ = std::move(settings);
  secrets_ = std::move(secrets);
  loaded_ = true;
  return true;
}

Status App::writeSettings() {
  std::lock_guard order(writeMu_);
  auto home = store::Home();
  if (!home) return Fail(home.error());
  (void)loadLocked();
  store::Settings settings;
  {
    std::lock_guard lock(mu_);
    settings = settings_;
  }
  return store::SaveSettings(*home, settings);
}

Status App::writeSecrets() {
  auto home = store::Home();
  if (!home) return Fail(home.error());
  return writeSecretsIn(*home);
}

Status App::writeSecretsIn(const std::filesystem::path& home) {
  std::lock_guard order(writeMu_);
  (void)loadLocked();
  store::Secrets secrets;
  {
    std::lock_guard lock(mu_);
    secrets = secrets_;
  }
  return store::SaveSecrets(home, secrets.RefreshToken, secrets.MicrosoftRefresh,
                            secrets.RefreshToken.empty() ? std::string() : secrets.Site);
}

}  // namespace orvanta::app
