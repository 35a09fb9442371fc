// The build folder: reading (every file hashed) and writing the demo content.
#include <algorithm>
#include <array>
#include <cstdio>

#include <fmt/format.h>

#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "devsite/crypto.hpp"
#include "devsite/devsite.hpp"
#include "devsite/internal.hpp"
#include "devsite/platform.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/zipbuilder/zipbuilder.hpp"

namespace orvanta::devsite {

namespace fs = std::filesystem;

namespace {

// Takes lower-case digits only, and drops an odd last one. "3f" gives 3 << 4 | 15, which is 63.
std::string unhex(std::string_view s) {
  auto val = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out += static_cast<char>(val(s[i]) << 4 | val(s[i + 1]));
  }
  return out;
}

// Part of each stored hash: with another count HashPassword gives a different result for the same
// password and salt, so hashes already in a devsite.json stop matching.
constexpr int kPbkdf2Rounds = 20000;

// Records the size and SHA-256 of the file as it is on disk now; a file changed afterwards no
// longer fits its Blob until the build is loaded again. `rel` is the name the Blob carries, `disk`
// the place it is read from.
Result<Blob> hashBlob(const fs::path& disk, std::string rel) {
  std::error_code ec;
  auto size = fs::file_size(disk, ec);
  if (ec) return Fail(files::FromErrorCode("stat", disk, ec));
  auto sum = digest::FileSha256(disk);
  if (!sum) return Fail(sum.error());
  return Blob{
      .rel = std::move(rel), .disk = disk, .size = static_cast<int64_t>(size), .sha256 = *sum};
}

Result<json::Json> readJson(const fs::path& path) {
  auto text = files::ReadFile(path, 1 << 20);
  if (!text) return Fail(text.error());
  auto j = json::Parse(*text);
  // A parse error does not know its file, so the path is put in front.
  if (!j) return Fail(Wrap(files::FromPath(path), j.error()));
  return *j;
}

// "accounts" must be present, since at throws without it; the other keys fall back to a default. A
// value of the wrong type throws as well, and the catch turns both into an error naming the file.
Result<SiteConfig> readConfig(const fs::path& path) {
  auto j = readJson(path);
  if (!j) return Fail(j.error());
  SiteConfig c;
  try {
    for (const auto& a : j->at("accounts")) {
      c.accounts.push_back(Account{
          .id = a.value("id", int64_t{0}),
          .login = a.value("login", ""),
          .email = a.value("email", ""),
          .role = a.value("role", "player"),
          .gameName = a.value("gameName", ""),
          .salt = a.value("salt", ""),
          .passwordHash = a.value("passwordHash", ""),
      });
    }
    // The default passed in is the value SiteConfig starts with, so a missing key leaves the field
    // as it was.
    c.accessTtlSeconds = j->value("accessTtlSeconds", c.accessTtlSeconds);
    c.refreshTtlSeconds = j->value("refreshTtlSeconds", c.refreshTtlSeconds);
    if (j->contains("microsoft")) {
      const auto& m = j->at("microsoft");
      c.microsoftConfigured = m.value("configured", false);
      c.microsoftClientId = m.value("clientId", "");
      c.microsoftTenant = m.value("tenant", "");
    }
  } catch (const std::exception& e) {
    return Fail(files::FromPath(path) + ": " + e.what());
  }
  return c;
}

// Reads one server's folder: server.json for the settings, the shared runtimes folder for its Java
// archive, and files/ for the content, which is hashed file by file. One file that cannot be
// hashed fails the server.
Result<ServerDef> readServer(const fs::path& dir, const fs::path& runtimes) {
  auto j = readJson(dir / "server.json");
  if (!j) return Fail(j.error());
  ServerDef s;
  try {
    // The folder's name is the id, so renaming the folder renames the server; the JSON cannot
    // override it.
    s.id = dir.filename().string();
    s.name = j->value("name", s.id);
    s.minecraftVersion = j->value("minecraftVersion", "");
    s.loader = j->value("loader", "");
    s.loaderVersion = j->value("loaderVersion", "");
    s.javaVersion = j->value("javaVersion", "");
    s.mainClass = j->value("mainClass", "");
    s.tweakClass = j->value("tweakClass", "");
    s.assetIndex = j->value("assetIndex", "");
    s.loggingPath = j->value("loggingPath", "");
    s.host = j->value("host", "");
    // The default also sets the type read back, so int64_t{0} keeps 64 bits where a plain 0 would
    // give an int.
    s.port = j->value("port", int64_t{0});
    s.authMode = j->value("authMode", "offline_explicit");
    s.online = j->value("online", true);
    s.playersMax = j->value("playersMax", int64_t{20});
    s.motd = j->value("motd", "");
    s.notice = j->value("notice", "");
    s.memoryMB = j->value("memoryMB", int64_t{0});
    s.prepareCycles = j->value("prepareCycles", 0);
    if (j->contains("runtime")) {
      const auto& r = j->at("runtime");
      RuntimeDef rt{.file = r.value("file", ""),
                    .major = r.value("major", int64_t{0}),
                    .os = r.value("os", ""),
                    .arch = r.value("arch", "")};
      // The archive lies outside the server's own folder, so several servers can name the same
      // one; it is hashed again for each of them.
      auto blob = hashBlob(runtimes / rt.file, rt.file);
      if (!blob) return Fail(blob.error());
      rt.blob = *blob;
      s.runtime = rt;
    }
  } catch (const std::exception& e) {
    return Fail(files::FromPath(dir / "server.json") + ": " + e.what());
  }
  fs::path root = dir / "files";
  auto walked = files::Walk(root, [&](const files::WalkEntry& e) -> Status {
    // Folders are not listed themselves, and links are neither followed nor listed, so a link
    // under files/ is missing from the result.
    if (e.isDir || e.isSymlink) return {};
    // Forward slashes on every platform, because IsNative, OnClasspath and ClasspathOrder compare
    // prefixes such as "natives/".
    std::string rel = fs::relative(e.path, root).generic_string();
    auto blob = hashBlob(e.path, rel);
    if (!blob) return Fail(blob.error());
    s.files.push_back(*blob);
    return {};
  });
  if (!walked) return Fail(walked.error());
  return s;
}

// Deterministic filler, so a regenerated demo keeps the same file contents.
std::string filler(size_t n, uint32_t seed) {
  // A 32-bit xorshift generator, of which each step gives its low byte. Seed 11 goes to 0x1600B
  // after the first shift, stays there after the second and becomes 0x2D616B after the third, so
  // the first byte is 0x6B.
  std::string out(n, '\0');
  // A state of zero would stay zero forever, so the lowest bit is forced on. An even seed
  // therefore gives the same bytes as the odd one above it: 12 and 13 both start at 13.
  uint32_t x = seed | 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

// WriteZip does not make folders, so the parents are made first.
Status writeZip(const fs::path& path, const std::vector<testing::ZipEntry>& entries) {
  if (auto st = files::MakeDirs(path.parent_path()); !st) return st;
  return testing::WriteZip(path, entries);
}

Status writeText(const fs::path& path, std::string_view text) {
  if (auto st = files::MakeDirs(path.parent_path()); !st) return st;
  return files::WriteAtomic(path, text, fs::perms(0644));
}

// The empty line at the end closes the manifest's main section.
std::string manifestMf() { return "Manifest-Version: 1.0\r\nCreated-By: Orvanta devsite\r\n\r\n"; }

// One server's demo build: a small Fabric 1.20.1 game.
Status writeDemoFiles(const fs::path& root, const DemoPlatform& platform) {
  using testing::File;
  // The first folder of each path decides its use: jars under libraries/ and versions/ pass
  // OnClasspath, while those under natives/ and mods/ do not.
  const std::vector<std::pair<std::string, std::vector<testing::ZipEntry>>> zips = {
      {"libraries/net/fabricmc/fabric-loader/0.15.11/fabric-loader-0.15.11.jar",
       {File("META-INF/MANIFEST.MF", manifestMf()),
        File("net/fabricmc/loader/impl/launch/knot/KnotClient.class", filler(24 << 10, 11))}},
      {"libraries/org/ow2/asm/asm/9.6/asm-9.6.jar",
       {File("META-INF/MANIFEST.MF", manifestMf()),
        File("org/objectweb/asm/ClassReader.class", filler(16 << 10, 12))}},
      {"versions/1.20.1/1.20.1.jar",
       {File("META-INF/MANIFEST.MF", manifestMf()),
        File("net/minecraft/client/main/Main.class", filler(8 << 10, 13)),
        // Stored, so the download is large enough to report several blocks.
        testing::ZipEntry{.name = "assets/minecraft/textures/atlas.bin",
                          .data = filler(1536 << 10, 14),
                          .store = true}}},
      {"natives/" + std::string(platform.nativesJar),
       {File("META-INF/MANIFEST.MF", manifestMf()),
        File(std::string(platform.nativeLib), filler(4 << 10, 15), 0755),
        File(std::string(platform.nativeGlLib), filler(2 << 10, 16), 0755)}},
      {"mods/fabric-api-0.92.0+1.20.1.jar",
       {File("fabric.mod.json", R"({"schemaVersion":1,"id":"fabric-api","version":"0.92.0"})")}},
      {"mods/orvanta-demo-1.0.0.jar",
       {File("fabric.mod.json", R"({"schemaVersion":1,"id":"orvanta-demo","version":"1.0.0"})")}},
  };
  for (const auto& [rel, entries] : zips) {
    if (auto st = writeZip(root / rel, entries); !st) return st;
  }
  // Two of these names are repeated in the server.json that GenerateDemo writes: log4j2.xml as
  // loggingPath and the 5 of 5.json as assetIndex. Change them together.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"config/orvanta-demo.toml", "# Orvanta demo mod\nwelcome = \"Добро пожаловать!\"\n"},
      {"options.txt", "lang:ru_ru\nrenderDistance:8\n"},
      {"log4j2.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration status=\"WARN\">\n"
       "  <Appenders><Console name=\"SysOut\" target=\"SYSTEM_OUT\"/></Appenders>\n"
       "  <Loggers><Root level=\"info\"><AppenderRef ref=\"SysOut\"/></Root></Loggers>\n"
       "</Configuration>\n"},
      {"assets/indexes/5.json", R"({"objects":{}})"
                                "\n"},
  };
  for (const auto& [rel, text] : texts) {
    if (auto st = writeText(root / rel, text); !st) return st;
  }
  return {};
}

// One row of the table in GenerateDemo. The rows are filled by position, so the order of the
// fields matters. The id becomes the folder name, from which readServer takes it back.
struct DemoServer {
  std::string id;
  std::string name;
  std::string authMode;
  bool online;
  int prepareCycles;
  std::string motd;
  std::string notice;
};

}  // namespace

// The salt goes in as decoded bytes, not as its hex text, so anything that recomputes the hash
// elsewhere has to decode it first. The result is lower-case hex.
std::string HashPassword(std::string_view password, std::string_view saltHex) {
  std::string salt = unhex(saltHex);
  auto out = Pbkdf2Sha256(password, salt, kPbkdf2Rounds);
  return text::HexLower(out.data(), out.size());
}

Result<std::string> RandomHex(size_t bytes) {
  auto h = random::Hex(bytes);
  if (!h) return Fail("devsite: no random source");
  return h;
}

// A version 3 UUID made from the MD5 of the prefix and the name, the way Minecraft names offline
// players. The same name gives the same id each time, and a change of letter case gives another.
std::string OfflineUUID(std::string_view gameName) {
  std::string seed = "OfflinePlayer:" + std::string(gameName);
  auto md = Md5(seed);
  // The top four bits become the version, 3, and the top two of byte 8 the variant: 0xab here
  // turns into 0x3b, and 0xff there into 0xbf.
  md[6] = static_cast<unsigned char>((md[6] & 0x0f) | 0x30);
  md[8] = static_cast<unsigned char>((md[8] & 0x3f) | 0x80);
  std::string h = text::HexLower(md.data(), 16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

bool IsNative(std::string_view rel) { return rel.starts_with("natives/"); }

// "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar" passes; "mods/orvanta-demo-1.0.0.jar" and
// "log4j2.xml" do not.
bool OnClasspath(std::string_view rel) {
  return rel.ends_with(".jar") && !IsNative(rel) && !rel.starts_with("mods/");
}

// Sorted upwards, the game's own jar under versions/ comes after the libraries. Libraries share
// the value 10, so their order among themselves is not settled here.
int64_t ClasspathOrder(std::string_view rel) { return rel.starts_with("versions/") ? 1000 : 10; }

// Loads the whole build or nothing: the first server that cannot be read fails the call. Plain
// files lying in servers/ are skipped, and servers come in the order List gives them.
Result<Build> LoadBuild(const fs::path& build) {
  Build b;
  auto config = readConfig(build / "devsite.json");
  if (!config) return Fail(config.error());
  b.config = std::move(*config);
  auto dirs = files::List(build / "servers");
  if (!dirs) return Fail(dirs.error());
  for (const auto& e : *dirs) {
    if (!e.isDir) continue;
    auto s = readServer(e.path, build / "runtimes");
    if (!s) return Fail(s.error());
    b.servers.push_back(std::move(*s));
  }
  return b;
}

fs::path DefaultFakeJava() { return testing::FakeJavaProgram(); }

// Replaces servers/ and runtimes/ under `build` and rewrites devsite.json, leaving other files
// there alone. The platform is settled before the removal, so an unknown name changes nothing on
// disk; a failure later on leaves a partial build.
Status GenerateDemo(const fs::path& build, const DemoOptions& o) {
  std::optional<DemoPlatform> chosen =
      o.platform.empty() ? std::optional(ThisPlatform()) : PlatformNamed(o.platform);
  if (!chosen) return Fail("devsite: no demo platform " + o.platform);
  const DemoPlatform platform = *chosen;
  std::error_code ec;
  for (const char* sub : {"servers", "runtimes"}) {
    // A folder that does not exist yet is no error for remove_all, so a first run passes.
    fs::remove_all(build / sub, ec);
    if (ec) return Fail(files::FromErrorCode("remove", build / sub, ec));
  }
  // Drawn anew on each run, so passwordHash changes even when the password does not.
  auto salt = RandomHex(16);
  if (!salt) return Fail(salt.error());
  // The extra braces around the account make "accounts" a list holding one object, the shape
  // readConfig loops over.
  json::Json config = {
      {"accounts",
       {{{"id", 1},
         {"login", o.login},
         {"email", o.login + "@orvanta.local"},
         {"role", "player"},
         {"gameName", "DemoPlayer"},
         {"salt", *salt},
         {"passwordHash", HashPassword(o.password, *salt)}}}},
      {"accessTtlSeconds", 3600},
      {"refreshTtlSeconds", 30 * 24 * 3600},
      {"microsoft",
       {{"configured", true}, {"clientId", o.microsoftClientId}, {"tenant", "consumers"}}},
  };
  if (auto st = files::MakeDirs(build); !st) return st;
  if (auto st = files::WriteAtomic(build / "devsite.json", json::Dump(config, 2) + "\n"); !st) {
    return st;
  }

  // The runtime: the fake java as bin/java, playing a game that stays up.
  auto program = files::ReadFile(o.fakeJava, 256 << 20);
  if (!program) return Fail(program.error());
  testing::FakeJava game{
      .versionLines = testing::VersionLines(17),
      .printArgs = false,
      .gameLines = {"[Orvanta demo] Minecraft 1.20.1, Fabric Loader 0.15.11",
                    "[Orvanta demo] Загружено модов: 2",
                    "[Orvanta demo] Главное меню открыто; сервер выбирается в «Сетевой игре»"},
  };
  // Zero or less keeps the delay and exit code FakeJava starts with.
  if (o.gameLifetimeMs > 0) {
    game.delayMs = o.gameLifetimeMs;
    game.gameExit = 0;
  }
  const std::string top = "jdk-17.0.2+8/";
  // For an os of "linux" this is java-17-linux-amd64.zip. The same string goes into each
  // server.json as the runtime's file, where readServer looks it up under runtimes/.
  const std::string runtimeZip = fmt::format("java-17-{}-amd64.zip", platform.os);
  // The program needs mode 0755 to be runnable once unpacked, and its fake-java.conf goes beside
  // it in bin/.
  if (auto st = writeZip(build / "runtimes" / runtimeZip,
                         {testing::Dir(top), testing::Dir(top + "bin/"),
                          testing::File(top + "bin/" + std::string(platform.java), *program, 0755),
                          testing::File(top + "bin/fake-java.conf", testing::FakeJavaConf(game)),
                          testing::File(top + "release", "JAVA_VERSION=\"17.0.2\"\n")});
      !st) {
    return st;
  }

  // The position in this list sets the port, 25565 for "demo" up to 25568 for "offline", so a row
  // put in the middle moves those after it.
  const std::vector<DemoServer> servers = {
      {"demo", "Орванта: демо", "offline_explicit", true, 0, "Демо-сервер Орванты",
       "Демо-вход: игровой профиль выдан сайтом"},
      {"preparing", "Орванта: новая сборка", "offline_explicit", true, o.prepareCycles,
       "Сборка обновляется", "Демо-вход: игровой профиль выдан сайтом"},
      {"microsoft", "Орванта: лицензия", "microsoft", true, 0, "Вход через Microsoft", ""},
      {"offline", "Орванта: архив", "offline_explicit", false, 0, "", "Сервер сейчас выключен"},
  };
  for (size_t i = 0; i < servers.size(); ++i) {
    const DemoServer& d = servers[i];
    fs::path dir = build / "servers" / d.id;
    if (auto st = writeDemoFiles(dir / "files", platform); !st) return st;
    // The keys must match those readServer asks for: a misspelt one is not reported but read as
    // its default. tweakClass is left out and so reads back empty.
    json::Json server = {
        {"name", d.name},
        {"minecraftVersion", "1.20.1"},
        {"loader", "fabric"},
        {"loaderVersion", "0.15.11"},
        {"javaVersion", "17"},
        {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
        {"assetIndex", "5"},
        {"loggingPath", "log4j2.xml"},
        {"host", "127.0.0.1"},
        {"port", 25565 + static_cast<int64_t>(i)},
        {"authMode", d.authMode},
        {"online", d.online},
        {"playersMax", 20},
        {"motd", d.motd},
        {"notice", d.notice},
        {"memoryMB", 2048},
        {"prepareCycles", d.prepareCycles},
        {"runtime",
         {{"file", runtimeZip},
          {"major", 17},
          {"os", std::string(platform.os)},
          {"arch", "amd64"}}},
    };
    if (auto st = writeText(dir / "server.json", json::Dump(server, 2) + "\n"); !st) return st;
  }
  return {};
}

}  // namespace orvanta::devsite
