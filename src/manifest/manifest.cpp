/*
 * Decides whether a build manifest may be acted on, and turns manifests into JSON and back. Parse
 * makes a JSON tree of the text and gives it to FromJson, which builds the nested entries with
 * FileFromJson and RuntimeFromJson. Reading judges the shape and types of the values only, so a
 * manifest that parsed must still go through Validate. That function goes from the manifest's own
 * fields to the runtime archive and then to the files, and the last two both end in ValidateFile.
 * The order of the checks is visible outside: a manifest with several faults reports the earliest
 * one.
 */
#include "manifest/manifest.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "base/ip.hpp"
#include "base/json.hpp"
#include "base/relpath.hpp"
#include "base/text.hpp"
#include "manifest/internal.hpp"

namespace orvanta::manifest {

namespace {

// Compared exactly and without regard to the loader: a "fabric" manifest that names the
// launchwrapper class passes.
constexpr std::array<std::string_view, 3> kMainClasses = {
    "net.minecraft.launchwrapper.Launch",
    "net.fabricmc.loader.impl.launch.knot.KnotClient",
    "net.minecraft.client.main.Main",
};
// Asked of a forge manifest that names a tweak class; an empty one passes, and under fabric the
// field is not looked at.
constexpr std::string_view kForgeTweakClass = "cpw.mods.fml.common.launcher.FMLTweaker";
// Entries must be lower case and keep their dot, because ValidateFile lower-cases what extension()
// returns, dot included, before the lookup.
constexpr std::array<std::string_view, 11> kForbiddenExtensions = {
    ".exe", ".bat", ".cmd", ".ps1", ".com", ".scr", ".dll", ".msi", ".vbs", ".so", ".dylib",
};
// Labels only: they do not widen the set of permitted hosts, which the URL policy decides by
// itself. Case matters, so "Orvanta" is unknown.
constexpr std::array<std::string_view, 6> kSources = {
    "orvanta",         "official_forge",  "trusted_mirror",
    "official_fabric", "official_mojang", "official_adoptium",
};

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& table, std::string_view s) {
  return std::find(table.begin(), table.end(), s) != table.end();
}

// Exactly 64 lower-case hexadecimal digits.
bool validDigest(std::string_view s) {
  // The length is tested apart because all_of holds for an empty range and would let a missing
  // digest through.
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Plain ranges do not depend on the locale and give false for the bytes of non-ASCII text, for
// which std::isalnum may be undefined when char is signed.
bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Labels of 1 to 63 ASCII letters, digits or hyphens, beginning and ending
// with a letter or digit, joined by single dots. A scan rather than a regex:
// a backtracking matcher recurses per character and a long hostile host
// would exhaust the stack.
bool validHostName(std::string_view host) {
  if (host.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view label = host.substr(start, end - start);
    // An empty label comes from a leading, doubled or trailing dot: in "mc.example." the last
    // start is 11, the size, and the label there is empty. The test must precede front() and
    // back(), which need a character.
    if (label.empty() || label.size() > 63) return false;
    if (!alnum(label.front()) || !alnum(label.back())) return false;
    for (char c : label) {
      if (!alnum(c) && c != '-') return false;
    }
    // A dot's index is below the size, so equality means that no dot was left and this was the
    // last label.
    if (end == host.size()) return true;
    start = end + 1;
  }
}

// Any element of a cleaned path (which has no "." elements and, once the
// path is known safe, no "..").
bool endsInDotOrSpace(std::string_view clean) {
  // In "mods./a.jar" the dot at index 4 is followed by '/', which gives true; in "x..jar" no dot
  // ends an element.
  for (size_t i = 0; i < clean.size(); ++i) {
    const bool last = i + 1 == clean.size() || clean[i + 1] == '/';
    if (last && (clean[i] == '.' || clean[i] == ' ')) return true;
  }
  return false;
}

// Needed beside validHostName because IPv6 text such as "::1" has colons, which no label may
// contain.
bool ipLiteral(std::string_view host) { return ip::Parse(host).has_value(); }

}  // namespace

// Scans backwards with i one past the character examined, so the unsigned index stops at 0 without
// wrapping. "a.tar.gz" gives ".gz" and "a." gives ".". A backslash does not separate here:
// "x.dll\" gives ".dll\", which is why ValidateFile also asks about the slashed and cleaned path.
std::string extension(std::string_view path) {
  for (size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return {};
}

Status SafeRelative(std::string_view path) { return relpath::Check(path); }

// The port is not judged when the host is empty, so an empty host with port 70000 passes without
// autoConnect. Otherwise a bad host is reported before a bad port.
Status ValidateHostPort(std::string_view host, int64_t port, bool autoConnect) {
  if (host.empty()) {
    if (autoConnect) return Fail("адрес сервера не задан");
    return {};
  }
  if (host.front() == '-' || host.find_first_of(" \t\r\n/\\") != std::string_view::npos) {
    return Fail("недопустимый адрес сервера");
  }
  if (!ipLiteral(host) && !validHostName(host)) return Fail("недопустимый адрес сервера");
  // Compared at 64 bits, so 65536 is refused here and cannot wrap to 0 in a narrower type.
  if (port < 1 || port > 65535) return Fail("недопустимый порт");
  return {};
}

// The sign is taken off by hand because from_chars accepts a minus but not a plus: "+9" gives 9,
// while "-17" is remembered as negative and refused. Leading zeros are accepted, "08" giving 8.
Result<int> Major(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  const bool digitsOnly = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  // from_chars stops at the first foreign character, so "17a" yields 17 with ptr short of the end;
  // an overflowing number sets ec and leaves value at 0. A lone "+" leaves no digits.
  if (!digitsOnly || ec != std::errc() || ptr != end || negative || value <= 7) {
    return Fail("версия Java " + text::Quote(text));
  }
  return value;
}

// The path is judged first because the later tests on its cleaned form count on it having no ".."
// elements. Validate uses this for the runtime archive too.
Status ValidateFile(const allowurl::Policy& policy, const File& f) {
  if (auto st = SafeRelative(f.path); !st) return st;
  if (!validDigest(f.sha256)) return Fail("SHA-256 отсутствует или некорректен для " + f.path);
  // The cast turns a negative size into a huge one, -1 into 2^64-1, so a single comparison refuses
  // both ends. Zero passes.
  if (static_cast<uint64_t>(f.size) > static_cast<uint64_t>(kMaxFileSize)) {
    return Fail("недопустимый размер " + f.path);
  }
  // Windows drops a trailing dot or space from every name it creates: x.dll.
  // lands on x.dll past the extension check, mods./a.jar on mods/a.jar past
  // the duplicate check.
  const std::string landsOn = relpath::Clean(relpath::Slashed(f.path));
  // Tested after cleaning, when lone "." elements are gone: "mods/.//a.jar" has become
  // "mods/a.jar" and passes.
  if (endsInDotOrSpace(landsOn)) {
    return Fail("имя в пути оканчивается точкой или пробелом: " + f.path);
  }
  // Judged both as written and as the file it lands on: x.dll/, x.dll\ and
  // x.dll/y/.. all land on x.dll.
  if (oneOf(kForbiddenExtensions, text::AsciiLower(extension(f.path))) ||
      oneOf(kForbiddenExtensions, text::AsciiLower(extension(landsOn)))) {
    return Fail("исполняемый файл запрещён: " + f.path);
  }
  if (!allowurl::AllowString(policy, f.url))
    return Fail("URL не из доверенного источника: " + f.url);
  if (!oneOf(kSources, f.source)) return Fail("неизвестный источник " + f.source);
  return {};
}

// Success says nothing about loaderVersion, assetIndex or loggingPath, which no check here reads.
Status Validate(const Manifest& m, const allowurl::Policy& policy) {
  if (m.id.empty() || m.version.empty() || m.minecraftVersion.empty()) {
    return Fail("в манифесте нет id, версии или версии Minecraft");
  }
  if (m.loader != "forge" && m.loader != "fabric") {
    return Fail("загрузчик должен быть forge или fabric");
  }
  // Compared as text, so "08" is refused here although Major would read it as 8.
  if (m.javaVersion != "8" && m.javaVersion != "17" && m.javaVersion != "21") {
    return Fail("неподдерживаемая Java " + text::Quote(m.javaVersion));
  }
  if (!m.ready) return Fail("манифест ещё не готов");
  if (!oneOf(kMainClasses, m.mainClass)) {
    return Fail("основной класс " + text::Quote(m.mainClass) + " не входит в разрешённый список");
  }
  if (m.loader == "forge" && !m.tweakClass.empty() && m.tweakClass != kForgeTweakClass) {
    return Fail("неизвестный tweakClass");
  }
  // Required even when autoConnect is off; an empty value does not stand for "none".
  if (m.connectStyle != "none" && m.connectStyle != "legacy" && m.connectStyle != "quickplay") {
    return Fail("неизвестный способ подключения");
  }
  if (m.authMode != "offline_explicit" && m.authMode != "microsoft") {
    return Fail("неизвестный режим авторизации игры");
  }
  if (auto st = ValidateHostPort(m.serverHost, m.serverPort, m.autoConnect); !st) return st;
  if (m.memoryMB != 0 && (m.memoryMB < kMinMemoryMB || m.memoryMB > kMaxMemoryMB)) {
    return Fail("память вне диапазона 512..16384 МБ");
  }
  if (m.files.empty()) return Fail("в манифесте нет файлов");
  if (m.runtime) {
    const Runtime& r = *m.runtime;
    // javaVersion is already known to be one of the three accepted texts, so equality limits major
    // to 8, 17 or 21.
    if (std::to_string(r.major) != m.javaVersion) {
      return Fail("архив Java не совпадает с версией сборки");
    }
    if (extension(r.path) != ".zip") return Fail("архив Java должен быть zip");
    // Dressed as a File so that the archive meets the same rules as the rest. Runtime has no
    // source field, and ValidateFile refuses an empty one, hence the constant label.
    File archive;
    archive.path = r.path;
    archive.size = r.size;
    archive.sha256 = r.sha256;
    archive.url = r.url;
    archive.source = "orvanta";
    if (auto st = ValidateFile(policy, archive); !st) return Fail(Wrap("архив Java", st.error()));
  }
  // Holds paths slashed and cleaned, so "mods\a.jar" and "x/../mods/a.jar" both repeat
  // "mods/a.jar". Case is kept: "mods/A.jar" counts as another path.
  std::set<std::string> seen;
  for (size_t j = 0; j < m.files.size(); ++j) {
    const File& f = m.files[j];
    if (auto st = ValidateFile(policy, f); !st) {
      return Fail(Wrap("файл " + std::to_string(j), st.error()));
    }
    // Tested in the same pass as the entry itself, so faults come out in list order.
    if (!seen.insert(relpath::Clean(relpath::Slashed(f.path))).second)
      return Fail("повтор пути " + f.path);
  }
  return {};
}

// JSON.

namespace {

// Applies in both modes: lenient reading skips bad values inside an object but still needs an
// object.
Status notObject(const json::Json& value) {
  if (value.is_object()) return {};
  return Fail(std::string("json: expected an object, got ") + value.type_name());
}

}  // namespace

Result<File> FileFromJson(const json::Json& value, json::Mode mode) {
  if (auto st = notObject(value); !st) return Fail(st.error());
  File f;
  json::Fields in(value, mode);
  in.Get("path", f.path);
  in.Get("size", f.size);
  in.Get("sha256", f.sha256);
  in.Get("sha1", f.sha1);
  in.Get("url", f.url);
  in.Get("source", f.source);
  in.Get("classpath", f.classpath);
  in.Get("native", f.native);
  in.Get("order", f.order);
  in.Get("publishPath", f.publishPath);
  in.Get("modTime", f.modTime);
  // The reads above are not checked one by one; this is where a strict failure comes out.
  if (auto st = in.Done(); !st) return Fail(st.error());
  return f;
}

Result<Runtime> RuntimeFromJson(const json::Json& value, json::Mode mode) {
  if (auto st = notObject(value); !st) return Fail(st.error());
  Runtime r;
  json::Fields in(value, mode);
  in.Get("major", r.major);
  in.Get("os", r.os);
  in.Get("arch", r.arch);
  in.Get("path", r.path);
  in.Get("size", r.size);
  in.Get("sha256", r.sha256);
  in.Get("url", r.url);
  if (auto st = in.Done(); !st) return Fail(st.error());
  return r;
}

Result<Manifest> FromJson(const json::Json& value, json::Mode mode) {
  if (auto st = notObject(value); !st) return Fail(st.error());
  Manifest m;
  json::Fields in(value, mode);
  in.Get("id", m.id);
  in.Get("version", m.version);
  in.Get("minecraftVersion", m.minecraftVersion);
  in.Get("loader", m.loader);
  in.Get("loaderVersion", m.loaderVersion);
  in.Get("javaVersion", m.javaVersion);
  in.Get("mainClass", m.mainClass);
  in.Get("tweakClass", m.tweakClass);
  in.Get("assetIndex", m.assetIndex);
  in.Get("loggingPath", m.loggingPath);
  in.Get("serverHost", m.serverHost);
  in.Get("serverPort", m.serverPort);
  in.Get("autoConnect", m.autoConnect);
  in.Get("connectStyle", m.connectStyle);
  in.Get("authMode", m.authMode);
  in.Get("memoryMB", m.memoryMB);
  // In lenient mode an element that its reader refuses is dropped and the rest of the list is
  // kept.
  in.Get("files", m.files, FileFromJson);
  in.Get("runtime", m.runtime, RuntimeFromJson);
  in.Get("ready", m.ready);
  if (auto st = in.Done(); !st) return Fail(st.error());
  return m;
}

// The order of the assignments is the order of the keys in the output. Leaving out an empty value
// loses nothing, since reading gives a missing key that same value.
json::Json ToJson(const File& f) {
  json::Json j = json::Json::object();
  j["path"] = f.path;
  j["size"] = f.size;
  j["sha256"] = f.sha256;
  if (!f.sha1.empty()) j["sha1"] = f.sha1;
  j["url"] = f.url;
  j["source"] = f.source;
  j["classpath"] = f.classpath;
  j["native"] = f.native;
  j["order"] = f.order;
  if (!f.publishPath.empty()) j["publishPath"] = f.publishPath;
  if (f.modTime != 0) j["modTime"] = f.modTime;
  return j;
}

json::Json ToJson(const Runtime& r) {
  json::Json j = json::Json::object();
  j["major"] = r.major;
  j["os"] = r.os;
  j["arch"] = r.arch;
  j["path"] = r.path;
  j["size"] = r.size;
  j["sha256"] = r.sha256;
  j["url"] = r.url;
  return j;
}

json::Json ToJson(const Manifest& m) {
  json::Json j = json::Json::object();
  j["id"] = m.id;
  j["version"] = m.version;
  j["minecraftVersion"] = m.minecraftVersion;
  j["loader"] = m.loader;
  j["loaderVersion"] = m.loaderVersion;
  j["javaVersion"] = m.javaVersion;
  j["mainClass"] = m.mainClass;
  if (!m.tweakClass.empty()) j["tweakClass"] = m.tweakClass;
  j["assetIndex"] = m.assetIndex;
  if (!m.loggingPath.empty()) j["loggingPath"] = m.loggingPath;
  j["serverHost"] = m.serverHost;
  j["serverPort"] = m.serverPort;
  j["autoConnect"] = m.autoConnect;
  j["connectStyle"] = m.connectStyle;
  j["authMode"] = m.authMode;
  j["memoryMB"] = m.memoryMB;
  // Made an array explicitly, since a default value would be null and an empty list must come out
  // as [].
  json::Json files = json::Json::array();
  for (const File& f : m.files) files.push_back(ToJson(f));
  j["files"] = std::move(files);
  if (m.runtime) j["runtime"] = ToJson(*m.runtime);
  j["ready"] = m.ready;
  return j;
}

// The mode governs the types of values only; malformed text fails in both.
Result<Manifest> Parse(std::string_view text, json::Mode mode) {
  Result<json::Json> j = json::Parse(text);
  if (!j) return Fail(j.error());
  return FromJson(*j, mode);
}

std::string Dump(const Manifest& m, int indent) { return json::Dump(ToJson(m), indent); }

}  // namespace orvanta::manifest
