/*
 * Holds the manifest checks to their exact messages and the JSON form to its exact text. Most
 * tests are tables: a case takes a good object from the builders at the top, spoils one thing in
 * it, or two to show which fault is reported first, and expectStatus compares the outcome. The
 * JSON tests work without Validate, except the last, so they may use values that Validate would
 * refuse. The expected messages are written out by hand, so a change of wording or of the order of
 * the checks shows up as a failure here.
 */
#include "manifest/manifest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "manifest/internal.hpp"

namespace orvanta::manifest {
namespace {

using namespace std::string_literals;

// A digest of the right form and no more: 64 lower-case hexadecimal digits. Nothing in these tests
// hashes a file, so the value need not belong to any content.
const std::string kSha(64, 'a');

// An entry that passes ValidateFile as long as its path does. The URL is built from the path and
// lies on the host that sitePolicy() allows, so a table can vary the path without touching
// anything else.
File goodFile(std::string path) {
  File f;
  f.path = std::move(path);
  f.size = 10;
  f.sha256 = kSha;
  // Reads f.path, not the parameter, which has been moved from by now.
  f.url = "https://site.example/files/" + f.path;
  f.source = "orvanta";
  return f;
}

// The initialisers go by position in the order of Runtime's fields, so a field added in the middle
// of the struct shifts them. The major, 17, agrees with the javaVersion of goodManifest(); a case
// that changes one of the two must change the other or expect the mismatch message.
Runtime goodRuntime() {
  return Runtime{17,
                 "linux",
                 "amd64",
                 "java/jre17.zip",
                 1000,
                 kSha,
                 "https://site.example/runtimes/jre17.zip"};
}

// The starting point of the tables, valid as it stands. Its choices matter to the cases:
// autoConnect is on, so clearing the host alone is an error; the loader is fabric, so a tweakClass
// is ignored until a case switches to forge; memoryMB stays 0, meaning none.
Manifest goodManifest() {
  Manifest m;
  m.id = "srv1";
  m.version = "1.0";
  m.minecraftVersion = "1.20.1";
  m.loader = "fabric";
  m.loaderVersion = "0.15.0";
  m.javaVersion = "17";
  m.mainClass = "net.fabricmc.loader.impl.launch.knot.KnotClient";
  m.assetIndex = "5";
  m.serverHost = "mc.site.example";
  m.serverPort = 25565;
  m.autoConnect = true;
  m.connectStyle = "quickplay";
  m.authMode = "offline_explicit";
  m.files = {goodFile("mods/a.jar"), goodFile("libraries/b.jar")};
  m.ready = true;
  return m;
}

allowurl::Policy sitePolicy() { return allowurl::ForBase("https://site.example"); }

// Empty `want`: the check passes.
void expectStatus(const Status& st, const std::string& want, const std::string& label) {
  // The text streamed after the macro is evaluated only when the check fails, so error() is not
  // asked of a success.
  if (want.empty()) {
    EXPECT_TRUE(st.has_value()) << label << ": " << st.error().What();
  } else {
    // ASSERT leaves this helper, not the test that called it: error() below is not reached on a
    // success, and the table goes on with its next case.
    ASSERT_FALSE(st.has_value()) << label;
    EXPECT_EQ(st.error().What(), want) << label;
  }
}

// Goes through Validate in the order of its checks. The cases named "before" or "beats" carry two
// faults and expect the message of the one that is checked earlier.
TEST(Validate, Table) {
  struct Case {
    std::string name;
    std::function<void(Manifest&)> change;
    std::string want;
  };
  const std::string loaderMsg = "загрузчик должен быть forge или fabric";
  const std::string idMsg = "в манифесте нет id, версии или версии Minecraft";
  const std::string connectMsg = "неизвестный способ подключения";
  const std::string authMsg = "неизвестный режим авторизации игры";
  const std::string memMsg = "память вне диапазона 512..16384 МБ";
  const std::string tweakMsg = "неизвестный tweakClass";
  const std::vector<Case> cases = {
      {"good", [](Manifest&) {}, ""},
      {"no id", [](Manifest& m) { m.id.clear(); }, idMsg},
      {"no version", [](Manifest& m) { m.version.clear(); }, idMsg},
      {"no minecraft version", [](Manifest& m) { m.minecraftVersion.clear(); }, idMsg},
      {"no id beats bad loader",
       [](Manifest& m) {
         // Two faults at once. The missing id is tested before the loader, so its message wins.
         m.id.clear();
         m.loader = "x";
       },
       idMsg},
      {"loader Forge", [](Manifest& m) { m.loader = "Forge"; }, loaderMsg},
      {"loader empty", [](Manifest& m) { m.loader.clear(); }, loaderMsg},
      {"loader quilt", [](Manifest& m) { m.loader = "quilt"; }, loaderMsg},
      {"java 8",
       [](Manifest& m) {
         // Carries a second accepted value along: a file of size 0 is valid, so the case still
         // expects a pass.
         m.javaVersion = "8";
         m.files[0].size = 0;
       },
       ""},
      {"java 21", [](Manifest& m) { m.javaVersion = "21"; }, ""},
      {"java 08", [](Manifest& m) { m.javaVersion = "08"; }, "неподдерживаемая Java \"08\""},
      {"java space 17", [](Manifest& m) { m.javaVersion = " 17"; },
       "неподдерживаемая Java \" 17\""},
      {"java 1.8", [](Manifest& m) { m.javaVersion = "1.8"; }, "неподдерживаемая Java \"1.8\""},
      {"java empty", [](Manifest& m) { m.javaVersion.clear(); }, "неподдерживаемая Java \"\""},
      {"java quoted", [](Manifest& m) { m.javaVersion = "1\"\n"; },
       "неподдерживаемая Java \"1\\\"\\n\""},
      {"not ready", [](Manifest& m) { m.ready = false; }, "манифест ещё не готов"},
      {"not ready before main class",
       [](Manifest& m) {
         // A manifest that is not ready says so, whatever its main class is; were the two checks
         // swapped, this would report the class.
         m.ready = false;
         m.mainClass = "evil.Main";
       },
       "манифест ещё не готов"},
      {"main class evil", [](Manifest& m) { m.mainClass = "evil.Main"; },
       "основной класс \"evil.Main\" не входит в разрешённый список"},
      {"main class empty", [](Manifest& m) { m.mainClass.clear(); },
       "основной класс \"\" не входит в разрешённый список"},
      {"main class launchwrapper",
       [](Manifest& m) { m.mainClass = "net.minecraft.launchwrapper.Launch"; }, ""},
      {"main class vanilla", [](Manifest& m) { m.mainClass = "net.minecraft.client.main.Main"; },
       ""},
      {"forge known tweak",
       [](Manifest& m) {
         // The one non-empty tweak class that forge accepts. The main class stays fabric's, which
         // passes because the list of main classes is not tied to the loader.
         m.loader = "forge";
         m.tweakClass = "cpw.mods.fml.common.launcher.FMLTweaker";
       },
       ""},
      {"forge empty tweak", [](Manifest& m) { m.loader = "forge"; }, ""},
      {"forge unknown tweak",
       [](Manifest& m) {
         // The loader must be switched to forge for this to fail: the "fabric any tweak" case
         // below sets the same class and passes.
         m.loader = "forge";
         m.tweakClass = "evil.Tweaker";
       },
       tweakMsg},
      {"fabric any tweak", [](Manifest& m) { m.tweakClass = "evil.Tweaker"; }, ""},
      {"connect none", [](Manifest& m) { m.connectStyle = "none"; }, ""},
      {"connect legacy", [](Manifest& m) { m.connectStyle = "legacy"; }, ""},
      {"connect empty without autoConnect",
       [](Manifest& m) {
         // With autoConnect off the style still has to be one of the three words, so an empty one
         // is refused.
         m.connectStyle.clear();
         m.autoConnect = false;
       },
       connectMsg},
      {"connect QuickPlay", [](Manifest& m) { m.connectStyle = "QuickPlay"; }, connectMsg},
      {"auth microsoft", [](Manifest& m) { m.authMode = "microsoft"; }, ""},
      {"auth empty", [](Manifest& m) { m.authMode.clear(); }, authMsg},
      {"auth offline", [](Manifest& m) { m.authMode = "offline"; }, authMsg},
      {"no host, no autoConnect, port 0",
       [](Manifest& m) {
         // Port 0 passes here because an empty host ends the check before the port is looked at.
         // The "port 0" case below keeps the host and fails.
         m.serverHost.clear();
         m.serverPort = 0;
         m.autoConnect = false;
       },
       ""},
      {"no host with autoConnect", [](Manifest& m) { m.serverHost.clear(); },
       "адрес сервера не задан"},
      {"host with dash", [](Manifest& m) { m.serverHost = "-oProxyCommand"; },
       "недопустимый адрес сервера"},
      {"port 0", [](Manifest& m) { m.serverPort = 0; }, "недопустимый порт"},
      {"memory 512", [](Manifest& m) { m.memoryMB = 512; }, ""},
      {"memory 16384", [](Manifest& m) { m.memoryMB = 16384; }, ""},
      {"memory 511", [](Manifest& m) { m.memoryMB = 511; }, memMsg},
      {"memory 16385", [](Manifest& m) { m.memoryMB = 16385; }, memMsg},
      {"memory -1", [](Manifest& m) { m.memoryMB = -1; }, memMsg},
      {"memory huge", [](Manifest& m) { m.memoryMB = int64_t{1} << 40; }, memMsg},
      {"no files", [](Manifest& m) { m.files.clear(); }, "в манифесте нет файлов"},
      {"runtime good", [](Manifest& m) { m.runtime = goodRuntime(); }, ""},
      {"runtime major mismatch",
       [](Manifest& m) {
         // Changes the manifest's version and not the runtime's major: "21" is itself accepted, so
         // the check gets as far as comparing it with "17".
         m.javaVersion = "21";
         m.runtime = goodRuntime();
       },
       "архив Java не совпадает с версией сборки"},
      {"runtime upper-case ZIP",
       [](Manifest& m) {
         m.runtime = goodRuntime();
         // The ".zip" test is exact, unlike the test for forbidden extensions, which ignores case.
         m.runtime->path = "java/jre17.ZIP";
       },
       "архив Java должен быть zip"},
      {"runtime tar.gz",
       [](Manifest& m) {
         m.runtime = goodRuntime();
         // Only the part from the last dot counts, so the extension seen is ".gz".
         m.runtime->path = "java/jre17.tar.gz";
       },
       "архив Java должен быть zip"},
      {"runtime url refused",
       [](Manifest& m) {
         m.runtime = goodRuntime();
         // Refused by the policy, as it is not the site's host. The message shows the form of a
         // wrapped error: the archive's prefix, a colon, then the text that ValidateFile gave.
         m.runtime->url = "https://api.adoptium.net/jre17.zip";
       },
       "архив Java: URL не из доверенного источника: https://api.adoptium.net/jre17.zip"},
      {"runtime escapes",
       [](Manifest& m) {
         m.runtime = goodRuntime();
         // Still ends in ".zip", so it passes the extension test in Validate and fails in the path
         // check of ValidateFile, which accounts for the prefix in the message.
         m.runtime->path = "../jre17.zip";
       },
       "архив Java: выход за каталог сборки запрещён"},
      {"runtime bad digest",
       [](Manifest& m) {
         m.runtime = goodRuntime();
         m.runtime->sha256.clear();
       },
       "архив Java: SHA-256 отсутствует или некорректен для java/jre17.zip"},
      {"runtime too big",
       [](Manifest& m) {
         m.runtime = goodRuntime();
         // 512 * 1024 * 1024 is 536870912; this is one byte above it, the smallest size refused.
         m.runtime->size = 536870913;
       },
       "архив Java: недопустимый размер java/jre17.zip"},
      {"runtime before files",
       [](Manifest& m) {
         m.runtime = goodRuntime();
         // Both the archive and the first file are bad. The archive is checked before the files,
         // and its extension is tested by Validate itself, so the message has no prefix.
         m.runtime->path = "jre.7z";
         m.files[0].path.clear();
       },
       "архив Java должен быть zip"},
      {"first file is number 0", [](Manifest& m) { m.files[0].path.clear(); },
       "файл 0: пустой путь"},
      {"second file is number 1", [](Manifest& m) { m.files[1].source = "x"; },
       "файл 1: неизвестный источник x"},
      {"duplicate by separator", [](Manifest& m) { m.files[1] = goodFile("mods\\a.jar"); },
       "повтор пути mods\\a.jar"},
      {"duplicate after cleaning", [](Manifest& m) { m.files[1] = goodFile("x/../mods/a.jar"); },
       "повтор пути x/../mods/a.jar"},
      {"duplicate via dot and slashes", [](Manifest& m) { m.files[1] = goodFile("mods/.//a.jar"); },
       "повтор пути mods/.//a.jar"},
      {"case differs is not a duplicate", [](Manifest& m) { m.files[1] = goodFile("mods/A.jar"); },
       ""},
      {"bad entry reported before later duplicate",
       [](Manifest& m) {
         m.files[1].path = "/etc/passwd";
         // The third entry repeats the first, but the second is bad and comes earlier in the list,
         // so its fault is the one reported.
         m.files.push_back(goodFile("mods/a.jar"));
       },
       "файл 1: абсолютный путь запрещён"},
      {"duplicate reported before later bad entry",
       [](Manifest& m) {
         m.files[1] = goodFile("mods/a.jar");
         // The reverse of the case above: the repeat is in the second place and the bad path in
         // the third. A separate pass for duplicates after the loop would report the bad path
         // instead.
         m.files.push_back(goodFile("../x"));
       },
       "повтор пути mods/a.jar"},
      {"loader version, asset index, logging path not examined",
       [](Manifest& m) {
         // These three fields hold values that would be refused as file paths, and the manifest
         // still passes: Validate does not read them. A new check on one of them has to change
         // this case.
         m.loaderVersion = "../../x";
         m.assetIndex.clear();
         m.loggingPath = "/etc/passwd";
       },
       ""},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that one change cannot leak into the next.
    Manifest m = goodManifest();
    c.change(m);
    expectStatus(Validate(m, sitePolicy()), c.want, c.name);
  }
}

// Wrapping adds the position in front of the message but keeps the original error as the cause, so
// a caller can still get at the bare text.
TEST(Validate, WrappedCauseStaysReachable) {
  Manifest m = goodManifest();
  m.files[1].url = "https://evil.example/b.jar";
  auto st = Validate(m, sitePolicy());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(),
            "файл 1: URL не из доверенного источника: https://evil.example/b.jar");
  // An assertion and not an expectation, because the next line goes through the pointer.
  ASSERT_NE(st.error().Cause(), nullptr);
  EXPECT_EQ(st.error().Cause()->What(),
            "URL не из доверенного источника: https://evil.example/b.jar");

  m = goodManifest();
  m.runtime = goodRuntime();
  // An empty path has no extension, so it stops at the ".zip" test and not at the empty-path
  // message of the path check.
  m.runtime->path = "";
  st = Validate(m, sitePolicy());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "архив Java должен быть zip");
  // Has the right extension and therefore reaches the path check, which refuses the colon and
  // calls the path absolute.
  m.runtime->path = "a:b.zip";
  st = Validate(m, sitePolicy());
  ASSERT_FALSE(st);
  ASSERT_NE(st.error().Cause(), nullptr);
  EXPECT_EQ(st.error().Cause()->What(), "абсолютный путь запрещён");
}

TEST(Validate, RefuseAllPolicyFailsFirstUrl) {
  // The base has no scheme, and under the policy made from it even the site's own URL is refused.
  // All other fields are good, so the first file's URL is the first fault met.
  auto st = Validate(goodManifest(), allowurl::ForBase("site.example:443"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(),
            "файл 0: URL не из доверенного источника: https://site.example/files/mods/a.jar");
}

// The same entry rules as above, but called directly, so the messages carry no "файл N" prefix.
// The path cases come in pairs of thought: names that turn into a forbidden one once cleaned or
// once Windows creates them, and names that merely look like it, such as "mods.exe/x" and
// "x.exe.jar", which pass.
TEST(ValidateFile, Table) {
  struct Case {
    std::string name;
    std::function<void(File&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"good", [](File&) {}, ""},
      {"empty path", [](File& f) { f.path.clear(); }, "пустой путь"},
      {"absolute path before digest",
       [](File& f) {
         // Absolute path and missing digest together: the path is judged first.
         f.path = "/x.jar";
         f.sha256.clear();
       },
       "абсолютный путь запрещён"},
      {"digest empty", [](File& f) { f.sha256.clear(); },
       "SHA-256 отсутствует или некорректен для mods/a.jar"},
      {"digest upper case", [](File& f) { f.sha256 = std::string(64, 'A'); },
       "SHA-256 отсутствует или некорректен для mods/a.jar"},
      {"digest 63", [](File& f) { f.sha256.pop_back(); },
       "SHA-256 отсутствует или некорректен для mods/a.jar"},
      {"digest 65", [](File& f) { f.sha256 += "a"; },
       "SHA-256 отсутствует или некорректен для mods/a.jar"},
      {"digest with newline", [](File& f) { f.sha256 = std::string(63, 'a') + "\n"; },
       "SHA-256 отсутствует или некорректен для mods/a.jar"},
      {"digest with g", [](File& f) { f.sha256[10] = 'g'; },
       "SHA-256 отсутствует или некорректен для mods/a.jar"},
      {"digest mixed", [](File& f) { f.sha256 = "0123456789abcdef" + std::string(48, 'f'); }, ""},
      {"size 0", [](File& f) { f.size = 0; }, ""},
      {"size 512 MiB", [](File& f) { f.size = 536870912; }, ""},
      {"size 512 MiB + 1", [](File& f) { f.size = 536870913; }, "недопустимый размер mods/a.jar"},
      {"size -1", [](File& f) { f.size = -1; }, "недопустимый размер mods/a.jar"},
      {"size min", [](File& f) { f.size = INT64_MIN; }, "недопустимый размер mods/a.jar"},
      {"dll upper", [](File& f) { f.path = "mods/tool.DLL"; },
       "исполняемый файл запрещён: mods/tool.DLL"},
      {"exe mixed", [](File& f) { f.path = "mods/x.Exe"; },
       "исполняемый файл запрещён: mods/x.Exe"},
      {"exe behind backslash", [](File& f) { f.path = "mods\\x.exe"; },
       "исполняемый файл запрещён: mods\\x.exe"},
      {"exe behind a trailing slash", [](File& f) { f.path = "mods/x.exe/"; },
       "исполняемый файл запрещён: mods/x.exe/"},
      {"dll behind a trailing backslash", [](File& f) { f.path = "mods\\x.dll\\"; },
       "исполняемый файл запрещён: mods\\x.dll\\"},
      {"so behind a dot element", [](File& f) { f.path = "mods/x.so/."; },
       "исполняемый файл запрещён: mods/x.so/."},
      {"exe behind a climbed element", [](File& f) { f.path = "mods/x.exe/y/.."; },
       "исполняемый файл запрещён: mods/x.exe/y/.."},
      {"dll behind a trailing dot", [](File& f) { f.path = "mods/evil.dll."; },
       "имя в пути оканчивается точкой или пробелом: mods/evil.dll."},
      {"dll behind a trailing space", [](File& f) { f.path = "mods/evil.dll "; },
       "имя в пути оканчивается точкой или пробелом: mods/evil.dll "},
      {"dll behind dots and spaces", [](File& f) { f.path = "mods/evil.dll. .\\"; },
       "имя в пути оканчивается точкой или пробелом: mods/evil.dll. .\\"},
      {"jar behind a trailing dot", [](File& f) { f.path = "mods/a.jar."; },
       "имя в пути оканчивается точкой или пробелом: mods/a.jar."},
      {"folder with a trailing dot", [](File& f) { f.path = "mods./a.jar"; },
       "имя в пути оканчивается точкой или пробелом: mods./a.jar"},
      {"folder with a trailing space", [](File& f) { f.path = "mods /a.jar"; },
       "имя в пути оканчивается точкой или пробелом: mods /a.jar"},
      {"dots inside names", [](File& f) { f.path = "a.b/.hidden/x..jar"; }, ""},
      {"dot in folder only", [](File& f) { f.path = "mods.exe/x"; }, ""},
      {"jar", [](File& f) { f.path = "mods/x.jar"; }, ""},
      {"exe in the middle", [](File& f) { f.path = "mods/x.exe.jar"; }, ""},
      {"url other host", [](File& f) { f.url = "https://evil.example/a.jar"; },
       "URL не из доверенного источника: https://evil.example/a.jar"},
      {"url empty", [](File& f) { f.url.clear(); }, "URL не из доверенного источника: "},
      {"url before source",
       [](File& f) {
         // The URL has the right host but plain http, and the source is empty as well. The policy
         // refuses the URL before the source label is looked up.
         f.url = "http://site.example/a";
         f.source.clear();
       },
       "URL не из доверенного источника: http://site.example/a"},
      {"source kind does not widen hosts",
       [](File& f) {
         // The label is a known one and matches the host in the URL, yet the entry fails: the
         // policy goes by the URL alone, so a manifest cannot gain a host by naming a source.
         f.source = "official_mojang";
         f.url = "https://piston-data.mojang.com/v1/x.jar";
       },
       "URL не из доверенного источника: https://piston-data.mojang.com/v1/x.jar"},
      {"source empty", [](File& f) { f.source.clear(); }, "неизвестный источник "},
      {"source case", [](File& f) { f.source = "Orvanta"; }, "неизвестный источник Orvanta"},
  };
  for (const auto& c : cases) {
    File f = goodFile("mods/a.jar");
    c.change(f);
    expectStatus(ValidateFile(sitePolicy(), f), c.want, c.name);
  }
  // Repeats the eleven entries of kForbiddenExtensions by hand, so that dropping one from the
  // table fails here. A newly forbidden extension needs adding in both places.
  for (const char* ext :
       {".exe", ".bat", ".cmd", ".ps1", ".com", ".scr", ".dll", ".msi", ".vbs", ".so", ".dylib"}) {
    File f = goodFile("natives/x" + std::string(ext));
    expectStatus(ValidateFile(sitePolicy(), f), "исполняемый файл запрещён: " + f.path, ext);
  }
  // The six labels of kSources, all with a URL on the site's own host: the label need not agree
  // with where the file is fetched from.
  for (const char* source : {"orvanta", "official_forge", "trusted_mirror", "official_fabric",
                             "official_mojang", "official_adoptium"}) {
    File f = goodFile("mods/a.jar");
    f.source = source;
    expectStatus(ValidateFile(sitePolicy(), f), "", source);
  }
}

// A path may climb as long as it ends up below its starting directory: "mods/../x" passes,
// "mods/../../x" does not.
TEST(SafeRelative, Table) {
  // Also the message for a path that comes back to the directory itself, such as "." or "mods/..":
  // it names no file inside.
  const std::string escape = "выход за каталог сборки запрещён";
  // Covers drive letters too. A colon is refused wherever it stands, so "mods/a:b" gets this
  // message as well.
  const std::string absolute = "абсолютный путь запрещён";
  const std::string badChar = "недопустимый символ в пути";
  // The s suffix on the entries with \0 keeps the whole text; a plain literal would be cut at the
  // NUL when made into a string, and the case would test another path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mods/a.jar", ""},
      {"mods\\a.jar", ""},
      {"a/./b", ""},
      {"a//b", ""},
      {"a/b/../c", ""},
      {"mods/../x", ""},
      {"mods/", ""},
      {"моды/мод.jar", ""},
      {"..x/y", ""},
      {"x/..y", ""},
      {"", "пустой путь"},
      {"/x", absolute},
      {"\\x", absolute},
      {"C:/x", absolute},
      {"C:x", absolute},
      {"mods/a:b", absolute},
      {"../x", escape},
      {"..\\x", escape},
      {"mods/../../x", escape},
      {"mods\\..\\..\\x", escape},
      {"a/b/../../../x", escape},
      {".", escape},
      {"..", escape},
      {"./", escape},
      {"mods/..", escape},
      {"a/./../.", escape},
      {"mods/a\0.jar"s, badChar},
      {"\0"s, badChar},
      {"mods/\xff.jar", badChar},
      {"mods/\xc3.jar", badChar},
      {"mods/\xc0\xaf.jar", badChar},          // overlong '/'
      {"mods/\xed\xa0\x80.jar", badChar},      // surrogate
      {"mods/\xf4\x90\x80\x80.jar", badChar},  // beyond U+10FFFF
  };
  for (const auto& [path, want] : cases) expectStatus(SafeRelative(path), want, path);
}

// Covers the three stages in turn: the empty host, the form of the host, the range of the port.
// Some hosts come close to an accepted form and fail: "[::1]" has brackets, "fe80::1%eth0" a zone,
// and "mc.example:25565" a port inside the host.
TEST(ValidateHostPort, Table) {
  struct Case {
    std::string host;
    int64_t port;
    bool autoConnect;
    std::string want;
  };
  const std::string badHost = "недопустимый адрес сервера";
  const std::string badPort = "недопустимый порт";
  // The longest label accepted, with its neighbour one character longer below.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 200000 labels "a." and a final "b" make 400001 characters. The host is valid, as only the
  // labels have a length limit, so the check has to get through all of it and answer yes.
  std::string longHost;
  for (int i = 0; i < 200000; ++i) longHost += "a.";
  longHost += "b";
  const std::vector<Case> cases = {
      {"", 0, false, ""},
      {"", 70000, false, ""},
      {"", 25565, true, "адрес сервера не задан"},
      {"mc.site.example", 25565, true, ""},
      {"mc.site.example", 1, false, ""},
      {"mc.site.example", 65535, false, ""},
      {"mc.site.example", 0, false, badPort},
      {"mc.site.example", 65536, false, badPort},
      {"mc.site.example", -1, false, badPort},
      {"MC-1.Site.Example", 25565, false, ""},
      {"localhost", 25565, false, ""},
      {"1.2.3.4", 25565, false, ""},
      {"::1", 25565, false, ""},
      {"2001:db8::1", 25565, false, ""},
      {"::ffff:1.2.3.4", 25565, false, ""},
      {label63 + ".example", 25565, false, ""},
      {label64 + ".example", 25565, false, badHost},
      {longHost, 25565, false, ""},
      {"-mc.example", 25565, false, badHost},
      {"-", 0, false, badHost},
      {"mc .example", 25565, false, badHost},
      {"mc.example\t", 25565, false, badHost},
      {"mc.example\r", 25565, false, badHost},
      {"mc.example\n", 25565, false, badHost},
      {"mc.example/x", 25565, false, badHost},
      {"mc\\example", 25565, false, badHost},
      {"[::1]", 25565, false, badHost},
      {"fe80::1%eth0", 25565, false, badHost},
      {"mc_1.example", 25565, false, badHost},
      {"mc..example", 25565, false, badHost},
      {"mc.example.", 25565, false, badHost},
      {".mc.example", 25565, false, badHost},
      {"mc-.example", 25565, false, badHost},
      {"mc.-example", 25565, false, badHost},
      {"mc.example:25565", 25565, false, badHost},
      {"мс.example", 25565, false, badHost},
      {"::1\0evil"s, 25565, false, badHost},
      {"mc.example\0"s, 25565, false, badHost},
      {"bad host", 0, false, badHost},  // the host is judged before the port
  };
  for (const auto& c : cases) {
    // The label is cut to 40 characters so that a failure of the long host does not print all of
    // it.
    expectStatus(ValidateHostPort(c.host, c.port, c.autoConnect), c.want, c.host.substr(0, 40));
  }
}

TEST(Major, Table) {
  // A plus sign and a leading zero are accepted, and the last entry is the largest value a 32-bit
  // int holds.
  const std::vector<std::pair<std::string, int>> good = {
      {"8", 8}, {"17", 17}, {"21", 21}, {"08", 8}, {"+9", 9}, {"2147483647", 2147483647}};
  for (const auto& [text, want] : good) {
    auto r = Major(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, want) << text;
  }
  // 7 is the highest number refused for being too low. The last entry overflows, which has to be
  // an error and not a clipped number. The messages quote the text as given, with its sign and
  // spaces.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"7", "версия Java \"7\""},
      {"1.8", "версия Java \"1.8\""},
      {"0", "версия Java \"0\""},
      {"-17", "версия Java \"-17\""},
      {"", "версия Java \"\""},
      {" 17", "версия Java \" 17\""},
      {"17 ", "версия Java \"17 \""},
      {"17a", "версия Java \"17a\""},
      {"+", "версия Java \"+\""},
      {"99999999999999999999", "версия Java \"99999999999999999999\""},
  };
  for (const auto& [text, want] : bad) {
    auto r = Major(text);
    // error() below needs a failure, so a success ends the test here.
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().What(), want);
  }
}

// The text "mods\x.exe" gives ".exe" although a backslash does not separate, because the dot lies
// after it. A name that begins with its only dot is all extension, and a final dot gives "." and
// not an empty text.
TEST(PathHelpers, Extension) {
  const std::vector<std::pair<std::string, std::string>> ext = {
      {"mods/a.jar", ".jar"},  {"a.tar.gz", ".gz"}, {"mods.d/a", ""},
      {"mods\\x.exe", ".exe"}, {"a.", "."},         {"", ""},
      {".hidden", ".hidden"},
  };
  for (const auto& [in, want] : ext) EXPECT_EQ(extension(in), want) << in;
}

// Gives a value to each key that is left out when empty, so that the order and round-trip tests
// see all of them. It is meant for JSON alone.
Manifest fullManifest() {
  Manifest m = goodManifest();
  m.loader = "forge";
  m.tweakClass = "cpw.mods.fml.common.launcher.FMLTweaker";
  m.loggingPath = "config/log4j2.xml";
  m.memoryMB = 4096;
  // A single file is enough, and it keeps the first occurrence of each file key easy to place.
  m.files.resize(1);
  // 2^40, far above the 2^29 bytes that Validate allows: reading and writing must carry sizes
  // beyond 32 bits whether or not they are acceptable.
  m.files[0].size = int64_t{1} << 40;
  m.files[0].sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  m.files[0].classpath = true;
  m.files[0].native = true;
  m.files[0].order = 3;
  m.files[0].publishPath = "pub/a.jar";
  m.files[0].modTime = 1700000000123;
  m.runtime = goodRuntime();
  return m;
}

TEST(Json, KeyOrderAndOmittedKeys) {
  Manifest m = goodManifest();
  m.files.resize(1);
  // Compared as whole text, so a key that moves, appears or vanishes is noticed. None of the
  // optional values is set: tweakClass, loggingPath, runtime and the file's sha1, publishPath and
  // modTime must be absent, while zeros and false are written.
  EXPECT_EQ(Dump(m),
            R"({"id":"srv1","version":"1.0","minecraftVersion":"1.20.1","loader":"fabric",)"
            R"("loaderVersion":"0.15.0","javaVersion":"17",)"
            R"("mainClass":"net.fabricmc.loader.impl.launch.knot.KnotClient","assetIndex":"5",)"
            R"("serverHost":"mc.site.example","serverPort":25565,"autoConnect":true,)"
            R"("connectStyle":"quickplay","authMode":"offline_explicit","memoryMB":0,)"
            R"("files":[{"path":"mods/a.jar","size":10,"sha256":")" +
                kSha +
                R"(","url":"https://site.example/files/mods/a.jar","source":"orvanta",)"
                R"("classpath":false,"native":false,"order":0}],"ready":true})");

  Manifest full = fullManifest();
  std::string text = Dump(full);
  // Finds the first place where the key stands in quotes with its colon. The runtime repeats path,
  // size, sha256 and url, but it is written after the files, so the first hit belongs to the file.
  auto pos = [&](std::string_view key) { return text.find("\"" + std::string(key) + "\":"); };
  // The runtime's repeats of file keys are left out, since the search above cannot reach them; the
  // check after the loop looks at them in place.
  const std::vector<std::string_view> order = {"id",          "version",       "minecraftVersion",
                                               "loader",      "loaderVersion", "javaVersion",
                                               "mainClass",   "tweakClass",    "assetIndex",
                                               "loggingPath", "serverHost",    "serverPort",
                                               "autoConnect", "connectStyle",  "authMode",
                                               "memoryMB",    "files",         "path",
                                               "size",        "sha256",        "sha1",
                                               "url",         "source",        "classpath",
                                               "native",      "order",         "publishPath",
                                               "modTime",     "runtime",       "major",
                                               "os",          "arch",          "ready"};
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    // A missing key gives npos, the largest value there is, so without this the comparison would
    // fail with a puzzling message about order.
    ASSERT_NE(pos(order[i]), std::string::npos) << order[i];
    EXPECT_LT(pos(order[i]), pos(order[i + 1])) << order[i] << " before " << order[i + 1];
  }
  EXPECT_NE(
      text.find(R"("runtime":{"major":17,"os":"linux","arch":"amd64","path":"java/jre17.zip",)"
                R"("size":1000,"sha256":")"),
      std::string::npos);

  // Shows which keys are written even when nothing is set: empty texts, zeros, and the files as []
  // and not null. The absent runtime has no key at all.
  Manifest empty;
  EXPECT_EQ(Dump(empty),
            R"({"id":"","version":"","minecraftVersion":"","loader":"","loaderVersion":"",)"
            R"("javaVersion":"","mainClass":"","assetIndex":"","serverHost":"","serverPort":0,)"
            R"("autoConnect":false,"connectStyle":"","authMode":"","memoryMB":0,"files":[],)"
            R"("ready":false})");
}

// Equality covers all fields, so one that is forgotten in either ToJson or its reader makes the
// full manifest differ after the trip. The default manifest shows that left-out keys come back as
// their zero values.
TEST(Json, RoundTrip) {
  for (const Manifest& m : {goodManifest(), fullManifest(), Manifest{}}) {
    // -1 writes the text on one line and 2 spreads it over indented lines; both must read back the
    // same.
    for (int indent : {-1, 2}) {
      auto back = Parse(Dump(m, indent));
      ASSERT_TRUE(back) << back.error().What();
      EXPECT_EQ(*back, m);
    }
  }
}

// Text as the site may send it: unknown keys, one of them nested, and nulls. Neither mode objects
// to them, and a null reads like a missing key: no runtime, memoryMB 0.
TEST(Json, ReadsSiteText) {
  const std::string text = R"({
    "id": "srv1", "extra": {"deep": [1, 2, {"x": null}]}, "ready": true,
    "files": [{"path": "mods/a.jar", "size": 9223372036854775807, "modTime": -5,
               "unknown": "x", "order": -2}],
    "runtime": null, "serverPort": 25565, "memoryMB": null
  })";
  for (auto mode : {json::Mode::Strict, json::Mode::Lenient}) {
    auto m = Parse(text, mode);
    ASSERT_TRUE(m) << m.error().What();
    EXPECT_EQ(m->id, "srv1");
    EXPECT_TRUE(m->ready);
    EXPECT_FALSE(m->runtime.has_value());
    EXPECT_EQ(m->serverPort, 25565);
    EXPECT_EQ(m->memoryMB, 0);
    ASSERT_EQ(m->files.size(), 1u);
    // 2^63-1 has to arrive exactly; a detour through a double would round it up to 2^63.
    EXPECT_EQ(m->files[0].size, INT64_MAX);
    EXPECT_EQ(m->files[0].modTime, -5);
    EXPECT_EQ(m->files[0].order, -2);
  }
}

// What cannot be read as an object fails in both modes. Lenient mode forgives single values, not
// broken text.
TEST(Json, BadInputIsAnError) {
  // Balanced and well-formed, but 100000 levels deep: the parser has to answer with an error and
  // not run out of stack.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  // The same inside a key that the reader would ignore. The whole text is parsed before any key is
  // picked, so the limit on depth holds there too.
  std::string deepField =
      R"({"id":"x","extra":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"array", "[]"},
      {"string", R"("manifest")"},
      {"null", "null"},
      {"number", "42"},
      {"empty text", ""},
      {"truncated", R"({"id":"x")"},
      {"invalid UTF-8", "{\"id\":\"\xff\"}"},
      {"deep nesting", deep},
      {"deep unknown field", deepField},
  };
  for (const auto& [name, text] : cases) {
    for (auto mode : {json::Mode::Strict, json::Mode::Lenient}) {
      auto m = Parse(text, mode);
      EXPECT_FALSE(m) << name;
      // error() may be asked only of a failure, and the expectation above does not stop the test.
      if (!m) {
        EXPECT_FALSE(m.error().What().empty()) << name;
      }
    }
  }
  // Goes past the text parser and hands over ready-made values, so it is the object check in
  // FromJson that has to refuse them. The last one, made without arguments, is null.
  for (const json::Json& j : {json::Json::array(), json::Json("x"), json::Json()}) {
    EXPECT_FALSE(FromJson(j, json::Mode::Lenient)) << j.dump();
    EXPECT_FALSE(FromJson(j, json::Mode::Strict)) << j.dump();
  }
}

// One text, read twice: strict mode must fail, and lenient mode must skip just the bad value and
// keep what stands around it.
TEST(Json, StrictRefusesWhatLenientSkips) {
  struct Case {
    std::string name, text;
    std::function<void(const Manifest&)> lenient;
  };
  // Both edges of the integer range are here: 9223372036854775808 is 2^63, one above the largest
  // signed value, and 18446744073709551616 is 2^64. Lenient mode leaves such a size at 0 and does
  // not clip it.
  const std::vector<Case> cases = {
      {"size as text", R"({"id":"x","files":[{"path":"a","size":"10"}]})",
       [](const Manifest& m) {
         // The file survives with its path; the size given as text is the only thing lost.
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_EQ(m.files[0].path, "a");
         EXPECT_EQ(m.files[0].size, 0);
       }},
      {"size beyond 64 bits", R"({"id":"x","files":[{"path":"a","size":18446744073709551616}]})",
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).size, 0); }},
      {"size 2^63", R"({"id":"x","files":[{"path":"a","size":9223372036854775808}]})",
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).size, 0); }},
      {"size fraction", R"({"id":"x","files":[{"path":"a","size":1.5}]})",
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).size, 0); }},
      {"port huge", R"({"id":"x","serverPort":1e300})",
       [](const Manifest& m) { EXPECT_EQ(m.serverPort, 0); }},
      {"ready as text", R"({"id":"x","ready":"true"})",
       [](const Manifest& m) { EXPECT_FALSE(m.ready); }},
      {"id as number", R"({"id":5,"version":"v"})",
       [](const Manifest& m) {
         // A skipped value does not stop the reading: the version that follows the bad id is still
         // taken.
         EXPECT_EQ(m.id, "");
         EXPECT_EQ(m.version, "v");
       }},
      {"files as object", R"({"id":"x","files":{"path":"a"}})",
       [](const Manifest& m) { EXPECT_TRUE(m.files.empty()); }},
      {"file as text", R"({"id":"x","files":["a",{"path":"b"}]})",
       [](const Manifest& m) {
         // The text "a" cannot be a file and is dropped, so the object after it becomes the first
         // entry.
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_EQ(m.files[0].path, "b");
       }},
      {"runtime as array", R"({"id":"x","runtime":[]})",
       [](const Manifest& m) { EXPECT_FALSE(m.runtime.has_value()); }},
      {"runtime major as text", R"({"id":"x","runtime":{"major":"17","path":"j.zip"}})",
       [](const Manifest& m) {
         // A bad value inside the runtime does not discard the runtime: the major stays 0 and the
         // path is read.
         ASSERT_TRUE(m.runtime.has_value());
         EXPECT_EQ(m.runtime->major, 0);
         EXPECT_EQ(m.runtime->path, "j.zip");
       }},
  };
  for (const auto& c : cases) {
    auto strict = Parse(c.text, json::Mode::Strict);
    EXPECT_FALSE(strict) << c.name;
    auto lenient = Parse(c.text, json::Mode::Lenient);
    ASSERT_TRUE(lenient) << c.name << ": " << lenient.error().What();
    // Shows that the rest of the manifest was read. The one exception is picked by the case's
    // name, so renaming that case means changing this line.
    EXPECT_EQ(lenient->id, c.name == "id as number" ? "" : "x") << c.name;
    c.lenient(*lenient);
  }
}

// JSON may carry a NUL inside a string and the reader lets it through. Code that takes the path as
// a C string would see "mods/a.jar" and miss the ".exe" after it, so the refusal has to come from
// the path check in Validate.
TEST(Json, NulInPathIsCaughtByValidation) {
  Manifest m = goodManifest();
  json::Json j = ToJson(m);
  j["files"][0]["path"] = "mods/a.jar\0.exe"s;
  auto back = FromJson(j, json::Mode::Strict);
  ASSERT_TRUE(back);
  // Ten characters of "mods/a.jar", the NUL and four of ".exe": the reading has cut nothing off.
  EXPECT_EQ(back->files[0].path.size(), 15u);
  auto st = Validate(*back, sitePolicy());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "файл 0: недопустимый символ в пути");
  // The text form keeps the byte and reads back the same.
  auto again = Parse(json::Dump(j));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->files[0].path, "mods/a.jar\0.exe"s);
}

}  // namespace
}  // namespace orvanta::manifest
