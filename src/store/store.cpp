/*
 * Keeps settings as readable JSON and tokens as protected JSON, in a folder that Home() finds and
 * creates. Callers pass that folder to the load and save functions, which don't look it up
 * themselves. Settings load leniently, since defaults can replace them. Secrets load strictly:
 * read, unprotect, parse, check fields, with a failure at any step returned. Saves build the whole
 * text in memory, then hand it to WriteAtomic.
 */
#include "store/store.hpp"

#include <cstdlib>
#include <utility>

#include "base/files.hpp"
#include "base/json.hpp"
#include "store/internal.hpp"

namespace orvanta::store {

namespace fs = std::filesystem;

Result<fs::path> Home() {
  fs::path dir;
  auto env = files::Getenv("ORVANTA_LAUNCHER_HOME");
  if (env && !env->empty()) {
    dir = files::ToPath(*env);
  } else {
    auto base = userConfigDir();
    if (!base) return Fail(base.error());
    dir = *base / "Orvanta";
  }
  if (auto st = files::MakeDirs(dir); !st) return Fail(st.error());
  return dir;
}

Settings LoadSettings(const fs::path& home, std::string_view defaultAPIBase) {
  Settings s;
  s.APIBase = std::string(defaultAPIBase);
  if (auto text = files::ReadFile(home / kSettingsFile)) {
    if (auto j = json::Parse(*text); j && j->is_object()) {
      json::Fields f(*j, json::Mode::Lenient);
      f.Get("apiBase", s.APIBase);
      f.Get("java8", s.Java8);
      f.Get("java21", s.Java21);
      f.Get("remember", s.Remember);
      f.Get("memoryMB", s.MemoryMB);
      f.Get("technicalMode", s.TechnicalMode);
    }
  }
  // A file holding "apiBase":"" overwrites the default set above, so it is put back here.
  if (s.APIBase.empty()) s.APIBase = std::string(defaultAPIBase);
  return s;
}

Status SaveSettings(const fs::path& home, const Settings& settings) {
  if (settings.APIBase.empty()) return Fail("адрес сайта пуст");
  json::Json j = json::Json::object();
  j["apiBase"] = settings.APIBase;
  j["java8"] = settings.Java8;
  j["java21"] = settings.Java21;
  j["remember"] = settings.Remember;
  // An omitted 0 loads back as 0, the default in Settings.
  if (settings.MemoryMB != 0) j["memoryMB"] = settings.MemoryMB;
  if (settings.TechnicalMode) j["technicalMode"] = true;
  return files::WriteAtomic(home / kSettingsFile, json::Dump(j, 2));
}

Result<Secrets> LoadSecrets(const fs::path& home) {
  auto data = files::ReadFile(home / kSecretsFile);
  if (!data) {
    // Only a missing file means "no tokens yet"; another read error must not pass for that.
    if (data.error().Kind() == Errc::NotFound) return Secrets{};
    return Fail(data.error());
  }
  auto plain = unprotect(*data);
  if (!plain) return Fail(plain.error());
  // The parser's message quotes the text it read, which holds the tokens.
  auto j = json::Parse(*plain);
  if (!j) return Fail("secrets: the content is not valid JSON");
  Secrets s;
  json::Fields f(*j, json::Mode::Strict);
  f.Get("refreshToken", s.RefreshToken);
  f.Get("microsoftRefresh", s.MicrosoftRefresh);
  f.Get("site", s.Site);
  // The Get results are not checked one by one; Done reports what they met, such as
  // "refreshToken":42.
  if (auto st = f.Done(); !st) return Fail(st.error());
  return s;
}

Status SaveSecrets(const fs::path& home, std::string_view refreshToken,
                   std::string_view microsoftRefresh, std::string_view site) {
  json::Json j = json::Json::object();
  if (!refreshToken.empty()) j["refreshToken"] = refreshToken;
  if (!microsoftRefresh.empty()) j["microsoftRefresh"] = microsoftRefresh;
  if (!site.empty()) j["site"] = site;
  auto sealed = protect(json::Dump(j));
  if (!sealed) return Fail(sealed.error());
  // With all three values empty this still writes a file, holding the protected text "{}".
  return files::WriteAtomic(home / kSecretsFile, *sealed);
}

}  // namespace orvanta::store
