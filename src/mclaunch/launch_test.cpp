/*
 * Checks the launch command, the class path and the version label against literal expected values.
 * Most Build tests are tables: each row takes a fresh forge or fabric manifest and a player,
 * changes a few fields, calls Build and compares the arguments or the error text. Expected paths
 * go through native and at, so the same tables hold on Linux and Windows. No game or Java is
 * started, and the folders named here need not exist.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/files.hpp"
#include "mclaunch/internal.hpp"
#include "mclaunch/mclaunch.hpp"

namespace orvanta::mclaunch {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using namespace std::string_literals;

// Has the hyphens that Build asks for; one row below removes them and expects a refusal.
const std::string kUUID = "123e4567-e89b-12d3-a456-426614174000";

// Builds one manifest entry with just the three fields classpath reads.
manifest::File file(std::string path, bool onClasspath, int64_t order) {
  manifest::File f;
  f.path = std::move(path);
  f.classpath = onClasspath;
  f.order = order;
  return f;
}

// The valid base that most tables change, so an edit here shifts many expected values.
// Auto-connect is left unset, and rows that need it turn it on.
manifest::Manifest forge() {
  manifest::Manifest m;
  m.id = "hitech";
  m.version = "7";
  m.minecraftVersion = "1.12.2";
  m.loader = "forge";
  m.loaderVersion = "14.23.5";
  m.javaVersion = "8";
  m.mainClass = "net.minecraft.launchwrapper.Launch";
  m.tweakClass = "cpw.mods.fml.common.launcher.FMLTweaker";
  m.assetIndex = "1.12";
  m.loggingPath = "config\\log4j2.xml";
  m.serverHost = "play.example.org";
  m.serverPort = 25565;
  m.connectStyle = "none";
  m.authMode = "offline_explicit";
  m.memoryMB = 4096;
  // Deliberately unsorted: orders 2, 1 and 1 must come out as b.jar, minecraft.jar, a.jar. The mod
  // is not flagged and must not show up, and the backslash must be converted.
  m.files = {file("libraries/a.jar", true, 2), file("mods/x.jar", false, 0),
             file("libraries\\b.jar", true, 1), file("minecraft.jar", true, 1)};
  m.ready = true;
  return m;
}

// Starts from forge() and keeps its tweak class, so the fabric rows also prove that this value is
// ignored for another loader.
manifest::Manifest fabric() {
  manifest::Manifest m = forge();
  m.minecraftVersion = "1.20.1";
  m.loader = "fabric";
  m.loaderVersion = "0.15.11";
  m.javaVersion = "17";
  m.mainClass = "net.fabricmc.loader.impl.launch.knot.KnotClient";
  m.assetIndex = "5";
  m.loggingPath = "";
  // Stands for "not given", which is why the fabric rows expect -Xmx2048M.
  m.memoryMB = 0;
  m.files = {file("libraries/fabric.jar", true, 0), file("client.jar", true, 1)};
  return m;
}

// The values follow the field order Name, UUID, AccessToken, UserType, XUID.
Player offline() { return {"Steve_1", kUUID, "tok-en.1", "legacy", ""}; }
Player microsoft() { return {"Alex", kUUID, "eyJ.x", "msa", "2535"}; }

// The path text of a '/'-separated relative path in the platform's form.
std::string native(const std::string& rel) {
  return files::FromPath(files::ToPath(rel).make_preferred());
}

// An absolute instance folder: /srv/inst, or C:\srv\inst on Windows.
const std::string kInst = files::FromPath(fs::current_path().root_path() / "srv" / "inst");

// A file or folder under kInst, as the command line writes it.
std::string at(const std::string& rel) {
  return files::FromPath(files::ToPath(kInst) / native(rel));
}

// Must stay below kInst, which at() reads: globals in one source file are initialised from top to
// bottom. The path is already absolute and clean, so Build should return it unchanged.
const std::string kNatives = at("natives");
// Held as a string of length one so that it can be joined to paths with +.
const std::string kSep(1, pathListSeparator());

// The options every command begins with, in their exact order. The launcher version is written
// out, so a change of version::kVersion needs a change here.
Args jvm(const std::string& xmx) {
  return {"-Xms512M",
          "-Xmx" + xmx,
          "-Djava.net.preferIPv4Stack=true",
          "-Djava.library.path=" + kNatives,
          "-Dorg.lwjgl.system.SharedLibraryExtractPath=" + kNatives,
          "-Dio.netty.native.workdir=" + kNatives,
          "-Dlog4j2.formatMsgNoLookups=true",
          "-Dminecraft.launcher.brand=Orvanta",
          "-Dminecraft.launcher.version=1.0.0"};
}

// Appends the lists in the order given, which lets rows share a long common head and spell out
// only their tail.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Compares whole argument lists, so an argument added, lost or moved fails the test even when its
// value is right.
TEST(Build, ArgumentOrder) {
  const Args forgeGame = {"--username",    "Steve_1",  "--version",   "1.12.2-Forge14.23.5",
                          "--gameDir",     kInst,      "--assetsDir", at("assets"),
                          "--assetIndex",  "1.12",     "--uuid",      kUUID,
                          "--accessToken", "tok-en.1", "--userType",  "legacy",
                          "--versionType", "release"};
  // The logging option comes before the forge ones, and all three come before -cp, since Java
  // stops reading options at the main class.
  const Args forgeHead = concat(
      {jvm("4096M"),
       {"-Dlog4j.configurationFile=" + at("config/log4j2.xml"),
        "-Dfml.ignoreInvalidMinecraftCertificates=true", "-Dfml.ignorePatchDiscrepancies=true",
        "-cp", at("libraries/b.jar") + kSep + at("minecraft.jar") + kSep + at("libraries/a.jar"),
        "net.minecraft.launchwrapper.Launch"},
       forgeGame});
  // Expects --xuid after --userProperties, and neither logging nor forge options between the
  // common head and -cp.
  const Args fabricHead = concat({jvm("2048M"),
                                  {"-cp",
                                   at("libraries/fabric.jar") + kSep + at("client.jar"),
                                   "net.fabricmc.loader.impl.launch.knot.KnotClient",
                                   "--username",
                                   "Alex",
                                   "--version",
                                   "fabric-loader-0.15.11-1.20.1",
                                   "--gameDir",
                                   kInst,
                                   "--assetsDir",
                                   at("assets"),
                                   "--assetIndex",
                                   "5",
                                   "--uuid",
                                   kUUID,
                                   "--accessToken",
                                   "eyJ.x",
                                   "--userType",
                                   "msa",
                                   "--versionType",
                                   "release",
                                   "--userProperties",
                                   "{}",
                                   "--xuid",
                                   "2535"}});
  struct Case {
    std::string name;
    manifest::Manifest m;
    Player player;
    Args want;
  };
  // Takes the manifest by value, changes that copy and returns it, so a row can be written as one
  // expression.
  auto with = [](manifest::Manifest m, const std::function<void(manifest::Manifest&)>& change) {
    change(m);
    return m;
  };
  const std::vector<Case> cases = {
      {"forge", forge(), offline(),
       concat({forgeHead,
               {"--tweakClass", "cpw.mods.fml.common.launcher.FMLTweaker", "--userProperties",
                "{}"}})},
      {"forge legacy connect",
       with(forge(),
            [](auto& m) {
              m.autoConnect = true;
              m.connectStyle = "legacy";
            }),
       offline(),
       concat({forgeHead,
               {"--tweakClass", "cpw.mods.fml.common.launcher.FMLTweaker", "--userProperties", "{}",
                "--server", "play.example.org", "--port", "25565"}})},
      {"fabric msa", fabric(), microsoft(), fabricHead},
      {"fabric quickplay",
       with(fabric(),
            [](auto& m) {
              m.autoConnect = true;
              m.connectStyle = "quickplay";
              m.serverHost = "10.0.0.5";
              m.serverPort = 25570;
            }),
       microsoft(), concat({fabricHead, {"--quickPlayMultiplayer", "10.0.0.5:25570"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cmd = Build(kInst, kNatives, "/opt/jdk/bin/java", c.m, c.player);
    ASSERT_TRUE(cmd) << cmd.error().What();
    EXPECT_EQ(cmd->Java, "/opt/jdk/bin/java");
    EXPECT_EQ(cmd->Dir, kInst);
    EXPECT_EQ(cmd->Args, c.want);
  }
}

// Matches whole arguments only; an option that carries its value after '=' needs the full text or
// a prefix search.
bool has(const Args& args, const std::string& a) {
  return std::find(args.begin(), args.end(), a) != args.end();
}

std::string after(const Args& args, const std::string& a) {
  auto it = std::find(args.begin(), args.end(), a);
  return it == args.end() || it + 1 == args.end() ? "<none>" : *(it + 1);
}

// Row helpers: a change to one player field, to the memory size, or auto-connect with a style.
using Change = std::function<void(manifest::Manifest&, Player&)>;
// The returned function runs after this call has ended, so it captures the field pointer and the
// value by copy.
Change player(std::string Player::*field, std::string value) {
  return [=](manifest::Manifest&, Player& p) { p.*field = value; };
}
Change memory(int64_t mb) {
  return [=](manifest::Manifest& m, Player&) { m.memoryMB = mb; };
}
// Sets the flag together with the style, because Build does not read the style while auto-connect
// is off.
Change autoConnect(std::string style) {
  return [=](manifest::Manifest& m, Player&) {
    m.autoConnect = true;
    m.connectStyle = style;
  };
}

// Every row here must succeed, and it checks only the arguments its change affects; the full order
// is covered by ArgumentOrder.
TEST(Build, LoaderAndIdentityVariants) {
  struct Case {
    std::string name;
    Change change;
    std::function<void(const Args&)> check;
  };
  const std::vector<Case> cases = {
      {"capital Forge is neither loader", [](auto& m, auto&) { m.loader = "Forge"; },
       [](const Args& a) {
         // The capital letter matches neither loader name, so the forge options, the tweak class
         // and the version suffix all go, yet Build still succeeds.
         EXPECT_FALSE(has(a, "-Dfml.ignorePatchDiscrepancies=true"));
         EXPECT_FALSE(has(a, "--tweakClass"));
         EXPECT_EQ(after(a, "--version"), "1.12.2");
       }},
      {"forge without loader version", [](auto& m, auto&) { m.loaderVersion = ""; },
       [](const Args& a) {
         // Only the label depends on the loader version; the forge options and the tweak class
         // must stay.
         EXPECT_EQ(after(a, "--version"), "1.12.2");
         EXPECT_TRUE(has(a, "-Dfml.ignoreInvalidMinecraftCertificates=true"));
         EXPECT_EQ(after(a, "--tweakClass"), "cpw.mods.fml.common.launcher.FMLTweaker");
       }},
      {"forge without tweak class", [](auto& m, auto&) { m.tweakClass = ""; },
       [](const Args& a) { EXPECT_FALSE(has(a, "--tweakClass")); }},
      {"no logging path", [](auto& m, auto&) { m.loggingPath = ""; },
       [](const Args& a) {
         // The path sits in the same argument as the option name, so an exact search could miss
         // it; counting by prefix finds it with whatever value.
         EXPECT_EQ(std::count_if(a.begin(), a.end(),
                                 [](const std::string& s) {
                                   return s.starts_with("-Dlog4j.configurationFile=");
                                 }),
                   0);
       }},
      {"legacy never gets xuid", player(&Player::XUID, "2535"),
       [](const Args& a) { EXPECT_FALSE(has(a, "--xuid")); }},
      {"msa without xuid",
       [](auto&, auto& p) {
         // Both fields are set because the base player is a legacy one, for whom --xuid is left
         // out anyway.
         p.UserType = "msa";
         p.XUID = "";
       },
       [](const Args& a) { EXPECT_FALSE(has(a, "--xuid")); }},
      {"token with a tab", player(&Player::AccessToken, "a\tb"),
       [](const Args& a) { EXPECT_EQ(after(a, "--accessToken"), "a\tb"); }},
      {"auto-connect off ignores the style", [](auto& m, auto&) { m.connectStyle = "bogus"; },
       [](const Args& a) { EXPECT_EQ(a.back(), "{}"); }},
  };
  // Each row works on fresh copies, so one row's change cannot leak into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manifest::Manifest m = forge();
    Player p = offline();
    c.change(m, p);
    auto cmd = Build(kInst, kNatives, "java", m, p);
    ASSERT_TRUE(cmd) << cmd.error().What();
    EXPECT_EQ(cmd->Args.front(), "-Xms512M");
    c.check(cmd->Args);
  }
}

// Covers the default, both allowed bounds and a value between steps, which must be passed on
// without rounding. The refused neighbours 511 and 16385 are in the next table.
TEST(Build, MemoryBecomesXmx) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "-Xmx2048M"},  // none given
      {512, "-Xmx512M"},
      {16384, "-Xmx16384M"},
      {1000, "-Xmx1000M"},  // off the 512 step
  };
  for (const auto& [mb, want] : cases) {
    SCOPED_TRACE(mb);
    manifest::Manifest m = forge();
    m.memoryMB = mb;
    auto cmd = Build(kInst, kNatives, "java", m, offline());
    ASSERT_TRUE(cmd) << cmd.error().What();
    EXPECT_EQ(cmd->Args.front(), "-Xms512M");
    // The heap limit is the second argument, right after the fixed -Xms512M.
    EXPECT_EQ(cmd->Args[1], want);
  }
}

// Compares the exact message, so a row with two faults also fixes which check runs first. Changing
// the order of checks in Build can fail rows whose input is still refused.
TEST(Build, RefusesBadInputWithItsMessage) {
  struct Case {
    std::string name;
    Change change;
    std::string error;
  };
  const std::string badName = "ник Minecraft должен быть 3–16 символов: латиница, цифры и _";
  const std::string badToken = "токен сессии игры пуст или содержит пробелы";
  const std::string badUserType = "userType должен быть legacy или msa";
  const std::string badMemory = "недопустимый объём памяти";
  const std::string noStyle = "автоподключение запрошено, но способ подключения не задан";
  const std::string lineBreak = "аргумент запуска содержит перевод строки";
  const std::string nul = "аргумент запуска содержит нулевой байт";
  // Bad class path entries are appended to the valid ones, so they prove that one bad entry is
  // enough. "libraries/../../x.jar" goes one folder down and two up, which ends outside the
  // instance. The "s" suffix on literals with NUL keeps the bytes after it; a plain literal would
  // be cut there.
  const std::vector<Case> cases = {
      {"no host with auto-connect",
       [](auto& m, auto&) {
         m.serverHost = "";
         m.autoConnect = true;
       },
       "адрес сервера не задан"},
      {"port", [](auto& m, auto&) { m.serverPort = 0; }, "недопустимый порт"},
      {"host first, before the name",
       [](auto& m, auto& p) {
         // The name is too short as well, but the host is checked first and its message is
         // expected.
         m.serverHost = "-x";
         p.Name = "a";
       },
       "недопустимый адрес сервера"},
      {"short name", player(&Player::Name, "ab"), badName},
      {"name with line feed", player(&Player::Name, "Steve\n"), badName},
      {"name before uuid",
       [](auto&, auto& p) {
         // Non-Latin letters fail the name check, and the bad UUID behind it must not be the one
         // reported.
         p.Name = "Стив";
         p.UUID = "x";
       },
       badName},
      {"uuid without hyphens", player(&Player::UUID, "123e4567e89b12d3a456426614174000"),
       "некорректный UUID игрока"},
      {"empty token", player(&Player::AccessToken, ""), badToken},
      {"token with space", player(&Player::AccessToken, "a b"), badToken},
      {"token with line feed", player(&Player::AccessToken, "a\n"), badToken},
      {"token with carriage return", player(&Player::AccessToken, "a\rb"), badToken},
      {"user type case", player(&Player::UserType, "MSA"), badUserType},
      {"user type empty", player(&Player::UserType, ""), badUserType},
      {"memory 511", memory(511), badMemory},
      {"memory 16385", memory(16385), badMemory},
      {"memory negative", memory(-2048), badMemory},
      {"memory before class path",
       [](auto& m, auto&) {
         // With no files left the class path would fail too; the memory message shows that memory
         // is checked earlier.
         m.memoryMB = 1;
         m.files.clear();
       },
       badMemory},
      {"no class path entry", [](auto& m, auto&) { m.files = {file("mods/x.jar", false, 0)}; },
       "в манифесте нет файлов classpath"},
      {"class path escapes",
       [](auto& m, auto&) { m.files.push_back(file("libraries/../../x.jar", true, 0)); },
       "выход за каталог сборки запрещён"},
      {"class path absolute", [](auto& m, auto&) { m.files.push_back(file("/x.jar", true, 0)); },
       "абсолютный путь запрещён"},
      {"class path with a drive",
       [](auto& m, auto&) { m.files.push_back(file("C:x.jar", true, 0)); },
       "абсолютный путь запрещён"},
      {"class path empty", [](auto& m, auto&) { m.files.push_back(file("", true, 0)); },
       "пустой путь"},
      {"logging path escapes", [](auto& m, auto&) { m.loggingPath = "..\\..\\etc\\log.xml"; },
       "выход за каталог сборки запрещён"},
      {"auto-connect without style", autoConnect("none"), noStyle},
      {"auto-connect with empty style", autoConnect(""), noStyle},
      {"auto-connect style case", autoConnect("Legacy"), noStyle},
      {"asset index with line feed", [](auto& m, auto&) { m.assetIndex = "1.12\n-Xevil"; },
       lineBreak},
      {"main class with line feed", [](auto& m, auto&) { m.mainClass += "\n"; }, lineBreak},
      {"tweak class with carriage return", [](auto& m, auto&) { m.tweakClass = "a\rb"; },
       lineBreak},
      {"loader version with line feed", [](auto& m, auto&) { m.loaderVersion = "1\n"; }, lineBreak},
      {"xuid with line feed",
       [](auto&, auto& p) {
         // The type must be "msa", since a legacy player's XUID is not read. The digit check comes
         // before the line break scan, so its own message is expected.
         p.UserType = "msa";
         p.XUID = "1\n2";
       },
       "некорректный Xbox user id"},
      {"xuid with option text",
       [](auto&, auto& p) {
         // Starts with valid digits, so a check of the first character alone would let it through.
         p.UserType = "msa";
         p.XUID = "2535 --assetIndex ../../x";
       },
       "некорректный Xbox user id"},
      {"xuid of letters",
       [](auto&, auto& p) {
         // The mirror case: valid digits after a bad first character.
         p.UserType = "msa";
         p.XUID = "x2535";
       },
       "некорректный Xbox user id"},
      {"minecraft version with NUL", [](auto& m, auto&) { m.minecraftVersion = "1.12.2\0-evil"s; },
       nul},
      {"asset index with NUL", [](auto& m, auto&) { m.assetIndex = "1.12\0"s; }, nul},
      {"loader version with NUL", [](auto& m, auto&) { m.loaderVersion = "\0x"s; }, nul},
      {"line feed reported before NUL",
       [](auto& m, auto&) {
         // Holds both faults in different arguments, with the NUL in the earlier one. The line
         // break still wins, because its scan covers the whole list before the NUL scan starts.
         m.assetIndex = "\0"s;
         m.tweakClass = "a\nb";
       },
       lineBreak},
      {"class path with ';'",
       [](auto& m, auto&) {
         // As one path this stays inside the instance, since "a;.." is an ordinary folder name.
         // Split at ';' it would become "libraries/a" and "../other/mods/evil.jar", and the second
         // leaves the folder.
         m.files.push_back(file("libraries/a;../other/mods/evil.jar", true, 0));
       },
       "путь classpath содержит разделитель списка: libraries/a;../other/mods/evil.jar"},
      {"class path with ';' alone",
       [](auto& m, auto&) { m.files.push_back(file("libraries/a;b.jar", true, 0)); },
       "путь classpath содержит разделитель списка: libraries/a;b.jar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manifest::Manifest m = forge();
    Player p = offline();
    c.change(m, p);
    auto cmd = Build(kInst, kNatives, "java", m, p);
    // Must stop the test on success, because the next line reads the error.
    ASSERT_FALSE(cmd);
    EXPECT_EQ(cmd.error().What(), c.error);
  }
}

TEST(Build, NulInJavaPathIsRefused) {
  // The length is given because a plain literal would end at the NUL: 13 characters of path, the
  // NUL and the "x" make 15.
  auto cmd = Build(kInst, kNatives, std::string("/opt/jdk/java\0x", 15), forge(), offline());
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error().What(), "аргумент запуска содержит нулевой байт");
}

// The line break scan covers only the argument list. The Java path is searched for NUL alone and
// comes back unchanged.
TEST(Build, LineBreakInJavaPathIsNotSearched) {
  auto cmd = Build(kInst, kNatives, "/opt/j\ndk/java", forge(), offline());
  ASSERT_TRUE(cmd) << cmd.error().What();
  EXPECT_EQ(cmd->Java, "/opt/j\ndk/java");
}

// The trailing slash of "inst/" and the dot in "inst/./natives" must vanish from the absolute
// folders, while class path entries keep the relative form of the instance folder.
TEST(Build, RelativeFoldersBecomeAbsoluteButClassPathStaysAsGiven) {
  auto cmd = Build("inst/", "inst/./natives", "java", fabric(), offline());
  ASSERT_TRUE(cmd) << cmd.error().What();
  auto cwd = [](const std::string& rel) {
    return files::FromPath(fs::current_path() / native(rel));
  };
  EXPECT_EQ(cmd->Dir, cwd("inst"));
  EXPECT_EQ(after(cmd->Args, "--gameDir"), cwd("inst"));
  EXPECT_EQ(after(cmd->Args, "--assetsDir"), cwd("inst/assets"));
  // The library path is the fourth argument, after the two heap options and the IPv4 one.
  EXPECT_EQ(cmd->Args[3], "-Djava.library.path=" + cwd("inst/natives"));
  EXPECT_EQ(after(cmd->Args, "-cp"),
            native("inst/libraries/fabric.jar") + kSep + native("inst/client.jar"));
}

TEST(Classpath, SortsByOrderKeepingManifestOrderOnTies) {
  manifest::Manifest m = forge();
  // The orders 2, 1, 1 and -1 must give D, B, C, A, with B before C because it is listed first.
  // The unflagged x.jar has the lowest order and would lead the list if it were counted. The dot
  // in "sub/./C.jar" must be cleaned away.
  m.files = {file("A.jar", true, 2), file("B.jar", true, 1), file("x.jar", false, -5),
             file("sub/./C.jar", true, 1), file("D.jar", true, -1)};
  auto cp = classpath("inst", m);
  ASSERT_TRUE(cp) << cp.error().What();
  EXPECT_EQ(*cp, native("inst/D.jar") + kSep + native("inst/B.jar") + kSep +
                     native("inst/sub/C.jar") + kSep + native("inst/A.jar"));
}

// Shows that a suffix or prefix needs both an exact loader name and a loader version; a name in
// another case or an unknown loader gives the Minecraft version alone.
TEST(VersionName, ByLoader) {
  struct Case {
    std::string loader, loaderVersion, minecraft, want;
  };
  const std::vector<Case> cases = {
      {"forge", "14.23.5", "1.12.2", "1.12.2-Forge14.23.5"},
      {"fabric", "0.15.11", "1.20.1", "fabric-loader-0.15.11-1.20.1"},
      {"forge", "", "1.12.2", "1.12.2"},
      {"fabric", "", "1.20.1", "1.20.1"},
      {"Fabric", "0.15.11", "1.20.1", "1.20.1"},
      {"quilt", "1", "1.20.1", "1.20.1"},
  };
  for (const Case& c : cases) {
    manifest::Manifest m;
    m.loader = c.loader;
    m.loaderVersion = c.loaderVersion;
    m.minecraftVersion = c.minecraft;
    EXPECT_EQ(versionName(m), c.want) << c.loader << " " << c.loaderVersion;
  }
}

// The class path joins this platform's paths with its path-list separator,
// in the manifest's order; an entry that holds a separator or a drive letter
// would split into two, so it is refused.
TEST(Classpath, PlatformPathsJoinedWithItsSeparator) {
#ifdef _WIN32
  // Written out instead of taken from pathListSeparator, so that the function itself is tested
  // below.
  const char sep = ';';
  const std::string inst =
      "C:"
      "\\Users\\\xd0\x98\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba\\AppData\\Roaming\\Orvanta\\instances\\p1";
  const std::string a = inst + "\\libraries\\a.jar", b = inst + "\\libraries\\b.jar";
  // The first entry has a drive letter and the second the list separator; each must be refused by
  // itself.
  const std::vector<std::string> bad = {"C:x.jar", "a.jar;b.jar"};
#else
  const char sep = ':';
  const std::string inst =
      "/home/\xd0\x98\xd0\xb3\xd1\x80\xd0\xbe\xd0\xba/.config/Orvanta/instances/p1";
  const std::string a = inst + "/libraries/a.jar", b = inst + "/libraries/b.jar";
  // Here ':' is this platform's separator and ';' the other one's, and both must be refused.
  const std::vector<std::string> bad = {"x:y.jar", "a.jar;b.jar"};
#endif
  EXPECT_EQ(pathListSeparator(), sep);
  manifest::Manifest m;
  // Listed against their order, with one backslash path, so the result depends on both sorting and
  // conversion.
  m.files = {file("libraries/b.jar", true, 2), file("libraries\\a.jar", true, 1)};
  auto cp = classpath(inst, m);
  ASSERT_TRUE(cp) << cp.error().What();
  EXPECT_EQ(*cp, a + sep + b);
  for (const std::string& entry : bad) {
    // Replaces the whole list, so the refusal cannot come from another entry.
    m.files = {file(entry, true, 0)};
    EXPECT_FALSE(classpath(inst, m)) << entry;
  }
}

}  // namespace
}  // namespace orvanta::mclaunch
