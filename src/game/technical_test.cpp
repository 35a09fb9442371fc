/*
 * Checks the recovery of manifests from launch logs and saved copies, mostly as a round trip. The
 * fixture holds a fabric and a forge manifest as a log should give them back; its helpers turn
 * these into launch lines through mclaunch, and the tests parse the lines and compare whole
 * manifests. Tables of broken lines pin the exact error messages, and other tests call the text
 * helpers directly. The tests that need files lay them out under a temporary folder: logs, class
 * path files, saved copies and fake Java runtimes.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "game/internal.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/support/support.hpp"

namespace orvanta::game {
namespace {

namespace fs = std::filesystem;
namespace t = orvanta::testing;

// The full text localManifest answers with when neither a log nor a loadable copy is there; a copy
// of another profile ends here too.
const std::string kNotFound =
    "технический режим не нашёл прошлый запуск. Один раз запустите без галочки, лаунчер "
    "запомнит сборку";

// This platform's launch logs join class path entries with its path-list
// separator and write paths with its own separator.
const std::string kListSep(1, fs::path::preferred_separator == '\\' ? ';' : ':');
const std::string kSlash(1, static_cast<char>(fs::path::preferred_separator));

// GoogleTest builds a new fixture for each test, so every test starts with its own folder and may
// change the manifests freely.
class TechnicalTest : public ::testing::Test {
 protected:
  mclaunch::Command command(const manifest::Manifest& m, const std::string& java,
                            const fs::path& dir) {
    auto cmd = mclaunch::Build(dir.string(), (dir / "natives").string(), java, m, player);
    // EXPECT, not ASSERT: a fatal assertion cannot be used in a function that returns a value. An
    // empty command is returned instead, and the test goes on to fail on it.
    EXPECT_TRUE(cmd) << cmd.error().What();
    return cmd.value_or(mclaunch::Command{});
  }
  // The first line of a launch log for `m`, as the game start writes it.
  std::string header(const manifest::Manifest& m, const std::string& java) {
    return header(m, java, inst);
  }
  // Takes the folder as an argument so that a test can use an instance elsewhere, such as one with
  // spaces in its path.
  std::string header(const manifest::Manifest& m, const std::string& java, const fs::path& dir) {
    return mclaunch::LogCommandLine(command(m, java, dir));
  }
  // The same line as earlier versions wrote it: unquoted.
  std::string unquotedHeader(const manifest::Manifest& m, const std::string& java) {
    std::string line = "command: " + java;
    // Set by the "--accessToken" argument and read on the next turn, so that the token's value is
    // written as the mask; that turn then clears it again.
    bool token = false;
    for (const std::string& a : command(m, java, inst).Args) {
      line += " " + (token ? std::string(mclaunch::kTokenMask) : a);
      token = a == "--accessToken";
    }
    return line;
  }
  // Puts the class path files of `m` into the instance.
  void placeFiles(const manifest::Manifest& m) {
    // The content does not matter, since classpathPresent asks only whether the file exists.
    for (const manifest::File& f : m.files) t::WriteAll(inst / f.path, "jar");
  }
  void writeLog(const std::string& name, const std::string& firstLine) {
    // The text after the first line stands for the game's own output, which parsing must not take
    // into account.
    t::WriteAll(inst / "logs" / name, firstLine + "\n\ngame output\n");
  }

  // The members below are initialised in this order and build on each other: `data` needs `tmp`,
  // `inst` needs `data`, and `java17` needs `data`.
  t::TempDir tmp{"technical"};
  fs::path data = tmp.path / "data";
  fs::path inst = data / "instances" / "p1";
  // No file is created here. Parsing reads the version from the text "java-17" in the path and
  // does not touch the Java itself.
  std::string java17 = (data / "runtimes/java-17-linux-amd64/jdk/bin/java").string();
  mclaunch::Player player{.Name = "Steve",
                          .UUID = "123e4567-e89b-12d3-a456-426614174000",
                          .AccessToken = "0123456789abcdef0123456789abcdef",
                          .UserType = "legacy"};
  // What a log of the fabric build gives back.
  manifest::Manifest fabric{
      .id = "p1",
      .version = "local",
      .minecraftVersion = "1.20.1",
      .loader = "fabric",
      .loaderVersion = "0.15.7",
      .javaVersion = "17",
      .mainClass = "net.fabricmc.loader.impl.launch.knot.KnotClient",
      .assetIndex = "5",
      .loggingPath = "config/log4j2.xml",
      .connectStyle = "none",
      .authMode = "offline_explicit",
      .files = {{.path = "libraries/b.jar", .classpath = true, .order = 0},
                {.path = "libraries/a b.jar", .classpath = true, .order = 1}}};
  // The counterpart to `fabric`: it carries a tweak class and has no logging path, so that field
  // must come back empty.
  manifest::Manifest forge{.id = "p1",
                           .version = "local",
                           .minecraftVersion = "1.7.10",
                           .loader = "forge",
                           .loaderVersion = "10.13.4.1614",
                           .javaVersion = "8",
                           .mainClass = "net.minecraft.launchwrapper.Launch",
                           .tweakClass = "cpw.mods.fml.common.launcher.FMLTweaker",
                           .assetIndex = "1.7.10",
                           .connectStyle = "none",
                           .authMode = "offline_explicit",
                           .files = {{.path = "libraries/forge.jar", .classpath = true, .order = 0},
                                     {.path = "minecraft.jar", .classpath = true, .order = 1}}};
};

// Each manifest is written in both forms, and both must give the same result. The file "a b.jar"
// and the folder "my jdk-17" check that spaces survive even without quotes: the Java path ends at
// " -Xms" and the class path at the main class.
TEST_F(TechnicalTest, LaunchLinesReadBackIntoTheirManifest) {
  struct Case {
    std::string name;
    manifest::Manifest m;
    std::string java;
  };
  const std::vector<Case> cases = {
      {"fabric", fabric, java17},
      {"forge on an old Java", forge, "/usr/lib/jvm/java-8-openjdk-amd64/jre/bin/java"},
      {"java path with a space", fabric, (tmp.path / "my jdk-17" / "bin" / "java").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& line : {header(c.m, c.java), unquotedHeader(c.m, c.java)}) {
      auto got = parseLaunchCommand(line, inst, "p1");
      ASSERT_TRUE(got) << got.error().What() << "\n" << line;
      // Compares the whole manifest, so the fixed fields such as connectStyle and the order of the
      // files are covered too.
      EXPECT_EQ(got->Manifest, c.m);
      EXPECT_EQ(got->JavaHint, c.java);
    }
  }
}

// Values that read as options in an unquoted line come back as themselves.
TEST_F(TechnicalTest, QuotedLinesReadBackWhateverTheValuesHold) {
  manifest::Manifest options = fabric;
  // Without quotes this name would mislead the parser: it holds a main class that stands first in
  // the table, followed by what looks like a game flag.
  options.files.push_back(
      {.path = "libraries/x net.minecraft.launchwrapper.Launch --assetIndex x --y.jar",
       .classpath = true,
       .order = 2});
  // Holds " -cp " and a logging option inside one word. The quoted form looks for a word that
  // equals "-cp" and stops searching for the option there, so neither is mistaken.
  options.files.push_back(
      {.path = "libraries/a -cp /etc/x.jar -Dlog4j.configurationFile=/etc/l.xml b.jar",
       .classpath = true,
       .order = 3});
  manifest::Manifest quote = forge;
  // An apostrophe, double quotes and a space in one name have to pass through the quoting and back
  // unchanged.
  quote.files[0].path = "libraries/it's \"q\".jar";
  quote.loggingPath = "config/log4j 2.xml";
  struct Case {
    std::string name;
    manifest::Manifest m;
    fs::path dir;
  };
  const std::vector<Case> cases = {
      {"option text in class path names", options, inst},
      {"quotes and backslashes", quote, inst},
      {"instance folder with spaces", fabric, tmp.path / "Ivan Petrov" / "p1"},
  };
  const std::string java8 = "/usr/lib/jvm/java-8-openjdk-amd64/jre/bin/java";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The Java version is read from the path, so the path has to fit the manifest or the
    // comparison below would fail on javaVersion.
    const std::string java = c.m.javaVersion == "8" ? java8 : java17;
    const std::string line = header(c.m, java, c.dir);
    auto got = parseLaunchCommand(line, c.dir, "p1");
    ASSERT_TRUE(got) << got.error().What() << "\n" << line;
    EXPECT_EQ(got->Manifest, c.m) << line;
    EXPECT_EQ(got->JavaHint, java);
  }
}

TEST_F(TechnicalTest, QuotedLineFaults) {
  // Opens a quote on purpose; `cp` below closes it after "/a.jar".
  const std::string i = "'" + inst.string();
  const std::string java = "command: '/jvm/jdk-17/bin/java' -Xms512M";
  const std::string knot = " net.fabricmc.loader.impl.launch.knot.KnotClient";
  const std::string flags = " --version fabric-loader-0.15.7-1.20.1 --assetIndex 5";
  const std::string cp = " -cp " + i + "/a.jar'";
  struct Case {
    std::string line;
    std::string err;
  };
  // Each line departs from a good one in a single place, so the message shows which check caught
  // it. In "--version 1 x --y" the word "x" stands where a key is due. The second "--assetIndex"
  // replaces the 5 from `flags`, because the last value of a key is kept.
  const std::vector<Case> cases = {
      {java + cp + knot + flags + " --x 'open", "в команде запуска не закрыта кавычка"},
      {"command: '/jvm/jdk-17/bin/java' -Xmx1G" + cp + knot + flags, "в команде запуска нет -Xms"},
      {"command: '' -Xms512M" + cp + knot + flags, "в команде запуска нет -Xms"},
      {java + cp + " org.example.Main" + flags, "в команде запуска нет основного класса"},
      // The main class counts only right after the class path.
      {java + knot + cp + flags, "в команде запуска нет classpath"},
      {java + cp + knot, "в команде запуска нет аргументов игры"},
      {java + cp + knot + " nogame", "в команде запуска нет аргументов игры"},
      {java + cp + knot + " --version 1 x --y", "в команде запуска нет аргументов игры"},
      {java + " -cp '/elsewhere/a.jar'" + knot + flags,
       "classpath выходит за каталог сборки: /elsewhere/a.jar"},
      {java + cp + knot + flags + " --assetIndex '../x'",
       "недопустимый индекс ресурсов в журнале запуска"},
  };
  for (const Case& c : cases) {
    auto got = parseLaunchCommand(c.line, inst, "p1");
    ASSERT_FALSE(got) << c.line;
    EXPECT_EQ(got.error().What(), c.err) << c.line;
  }
  // The same pieces without a fault do parse, so the failures above come from the changed parts.
  // It also shows that a last flag may lack a value.
  auto good = parseLaunchCommand(java + cp + knot + flags + " --demo", inst, "p1");
  ASSERT_TRUE(good) << good.error().What();
  EXPECT_EQ(good->Manifest.files.at(0).path, "a.jar");
}

// Lines of earlier versions may carry an asset index from elsewhere; the game
// would read assets/indexes/<index>.json outside the instance.
TEST_F(TechnicalTest, AssetIndexMustBeAPlainName) {
  // The line already has a valid index; the one appended in the loop overrides it, as a repeated
  // flag keeps its last value.
  const std::string line = unquotedHeader(fabric, java17);
  // The names fail for different reasons: "..", though made of allowed characters, is refused by
  // name, and the others contain '/', '\' or ':'.
  for (const char* index : {"../../x", "..", "a/b", "a\\b", "C:x"}) {
    auto got = parseLaunchCommand(line + " --assetIndex " + index, inst, "p1");
    ASSERT_FALSE(got) << index;
    EXPECT_EQ(got.error().What(), "недопустимый индекс ресурсов в журнале запуска");
  }
  // Letters, digits, dots and dashes are all allowed, so a name that is not a bare version number
  // still passes.
  auto got = parseLaunchCommand(line + " --assetIndex pre-1.6", inst, "p1");
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(got->Manifest.assetIndex, "pre-1.6");
}

TEST_F(TechnicalTest, LaunchLineFaults) {
  const std::string i = inst.string();
  const std::string cp = " -cp " + i + "/a.jar ";
  const std::string knot = "net.fabricmc.loader.impl.launch.knot.KnotClient";
  const std::string flags = " --version fabric-loader-0.15.7-1.20.1 --assetIndex 5";
  // The intact line from which the cases below depart; the last assertion of the test parses it to
  // show that it is valid.
  const std::string good = "command: /jvm/jdk-17/bin/java -Xms512M" + cp + knot + flags;
  struct Case {
    std::string line;
    std::string err;
  };
  // Some cases reach less obvious checks. The instance folder itself as class path becomes "." and
  // is refused by SafeRelative, not by the outside check. Two separators alone give three empty
  // pieces, all skipped, hence an empty class path. The plain client class with the label "1.20.1"
  // leaves the loader empty. The Windows entry appears in the message as it was logged, with its
  // backslashes.
  const std::vector<Case> cases = {
      {"cmd: x", "в журнале нет команды запуска"},
      {"command: /jvm/jdk-17/bin/java -Xmx1G" + cp + knot + flags, "в команде запуска нет -Xms"},
      {"command:  -Xms512M" + cp + knot + flags, "в команде запуска нет -Xms"},
      {"command: /jvm/jdk-17/bin/java -Xms512M" + cp + "org.example.Main" + flags,
       "в команде запуска нет основного класса"},
      {"command: /jvm/jdk-17/bin/java -Xms512M " + knot + flags, "в команде запуска нет classpath"},
      {"command: /jvm/jdk-17/bin/java -Xms512M" + cp + knot + " nogame",
       "в команде запуска нет аргументов игры"},
      {"command: /jvm/jdk-17/bin/java -Xms512M -cp /elsewhere/a.jar " + knot + flags,
       "classpath выходит за каталог сборки: /elsewhere/a.jar"},
      {"command: /jvm/jdk-17/bin/java -Xms512M -cp " + i + " " + knot + flags,
       "выход за каталог сборки запрещён"},
      {"command: /jvm/jdk-17/bin/java -Xms512M -cp " + kListSep + kListSep + " " + knot + flags,
       "classpath пуст"},
      {good + " --tweakClass org.example.Tweak", "неизвестный tweakClass в журнале запуска"},
      {"command: /jvm/jdk-8u402/bin/java -Xms512M" + cp + knot + flags,
       "по пути Java из журнала не видно версию"},
      {"command: /jvm/jdk-17/bin/java -Xms512M" + cp + "net.minecraft.client.main.Main" +
           " --version 1.20.1 --assetIndex 5",
       "в журнале запуска не хватает версии или индекса ресурсов"},
      {"command: /jvm/jdk-17/bin/java -Xms512M" + cp + knot + " --version 1.20.1",
       "в журнале запуска не хватает версии или индекса ресурсов"},
      // A launch log written on Windows: ';' between entries that lie elsewhere.
      {"command: C:\\Program Files\\Java\\jdk-17\\bin\\javaw.exe -Xms512M -cp "
       "C:\\Games\\p1\\a.jar;C:\\Games\\p1\\b.jar " +
           knot + flags,
       "classpath выходит за каталог сборки: C:\\Games\\p1\\a.jar"},
  };
  for (const Case& c : cases) {
    auto got = parseLaunchCommand(c.line, inst, "p1");
    ASSERT_FALSE(got) << c.line;
    EXPECT_EQ(got.error().What(), c.err) << c.line;
  }
  ASSERT_TRUE(parseLaunchCommand(good, inst, "p1"));
}

TEST_F(TechnicalTest, LaunchLineDetails) {
  const std::string i = inst.string();
  // This label names its loader, so "forge" and "14.23.5" come from here and not from the main
  // class.
  const std::string flags = " --version 1.12.2-Forge14.23.5 --assetIndex 1.12";
  // The first main class of the table wins even when another stands further left;
  // empty class path pieces keep the positions of the ones after them.
  auto got = parseLaunchCommand(
      "command: /jvm/java-21-openjdk/bin/java -Xms512M "
      "net.fabricmc.loader.impl.launch.knot.KnotClient -cp " +
          i + "/a.jar" + kListSep + kListSep + i + "/b.jar net.minecraft.launchwrapper.Launch" +
          flags,
      inst, "p1");
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(got->Manifest.mainClass, "net.minecraft.launchwrapper.Launch");
  EXPECT_EQ(got->Manifest.javaVersion, "21");
  ASSERT_EQ(got->Manifest.files.size(), 2u);
  EXPECT_EQ(got->Manifest.files[1].path, "b.jar");
  // The pieces are "a.jar", an empty one and "b.jar" at positions 0, 1 and 2. The empty one is
  // dropped, but "b.jar" keeps its 2.
  EXPECT_EQ(got->Manifest.files[1].order, 2);

  // Backslashes separate too, and the path is cleaned after they are turned.
  got = parseLaunchCommand("command: /jvm/jdk-17/bin/java -Xms512M -cp " + i + "/libs\\..\\c.jar" +
                               kListSep + i +
                               "\\libs\\.\\d.jar "
                               "net.minecraft.launchwrapper.Launch" +
                               flags,
                           inst, "p1");
  ASSERT_TRUE(got) << got.error().What();
  ASSERT_EQ(got->Manifest.files.size(), 2u);
  // "libs\..\c.jar" becomes "libs/../c.jar" and is then cleaned to "c.jar". Cleaned before the
  // turn, it would be one odd file name on a platform where '\' is not a separator.
  EXPECT_EQ(got->Manifest.files[0].path, "c.jar");
  EXPECT_EQ(got->Manifest.files[1].path, "libs/d.jar");
  got = parseLaunchCommand("command: /jvm/jdk-17/bin/java -Xms512M -cp " + i +
                               "/libs\\..\\..\\c.jar net.minecraft.launchwrapper.Launch" + flags,
                           inst, "p1");
  // One more ".." climbs out of the instance: the cleaned path is "../c.jar" relative to it. The
  // message still quotes the entry as it was logged.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(),
            "classpath выходит за каталог сборки: " + i + "/libs\\..\\..\\c.jar");

  // A Java path as Windows writes it still tells its version.
  got = parseLaunchCommand(
      "command: C:\\Program Files\\Eclipse Adoptium\\jdk-17.0.10.7-hotspot\\bin\\javaw.exe "
      "-Xms512M -cp " +
          i + "/a.jar net.minecraft.launchwrapper.Launch" + flags,
      inst, "p1");
  ASSERT_TRUE(got) << got.error().What();
  // The hint is kept letter for letter, spaces and backslashes included; only the copy used to
  // search for the version is lowered and turned.
  EXPECT_EQ(got->JavaHint,
            "C:\\Program Files\\Eclipse Adoptium\\jdk-17.0.10.7-hotspot\\bin\\javaw.exe");
  EXPECT_EQ(got->Manifest.javaVersion, "17");
  EXPECT_EQ(got->Manifest.loader, "forge");
  EXPECT_EQ(got->Manifest.loaderVersion, "14.23.5");
}

// Needs no folder, as these three functions work on text alone.
TEST(TechnicalTextTest, GameFlagsVersionLabelsAndJavaPaths) {
  using Flags = std::map<std::string, std::string>;
  struct FlagCase {
    std::string text;
    Flags want;
  };
  // A value runs to the next " --", so "two words" stays whole. In "--demo --width 854" no " --"
  // follows the first space, which makes all the rest the value of "--demo". The second case
  // checks trimming at both ends and that the later "--a" wins.
  for (const FlagCase& c : std::vector<FlagCase>{
           {"--a 1 --b two words --c", {{"--a", "1"}, {"--b", "two words"}, {"--c", ""}}},
           {"  --a 1 --a 2  ", {{"--a", "2"}}},
           {"--demo --width 854", {{"--demo", "--width 854"}}},
           {"--props {} --x", {{"--props", "{}"}, {"--x", ""}}},
       }) {
    auto got = parseGameFlags(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // Text that does not start with "--" is an error, and so is empty text; neither gives an empty
  // map.
  EXPECT_FALSE(parseGameFlags("-a 1"));
  EXPECT_FALSE(parseGameFlags(""));

  struct LabelCase {
    std::string label, game, loader, loaderVersion;
  };
  // A label that lacks one half is not split. "-Forge1" has no game version before the mark,
  // "fabric-loader-0.15.7-" has none after the last dash, and "fabric-loader--1.20" has no loader
  // version. All three come back whole as the game version.
  for (const LabelCase& c : std::vector<LabelCase>{
           {"", "", "", ""},
           {"1.7.10-Forge10.13.4.1614", "1.7.10", "forge", "10.13.4.1614"},
           {"-Forge1", "-Forge1", "", ""},
           {"fabric-loader-0.15.7-1.20.1", "1.20.1", "fabric", "0.15.7"},
           {"fabric-loader-0.15.7-", "fabric-loader-0.15.7-", "", ""},
           {"fabric-loader--1.20", "fabric-loader--1.20", "", ""},
           {"1.20.1", "1.20.1", "", ""},
       }) {
    VersionLabel got = parseVersionLabel(c.label);
    EXPECT_EQ(got.Game, c.game) << c.label;
    EXPECT_EQ(got.Loader, c.loader) << c.label;
    EXPECT_EQ(got.LoaderVersion, c.loaderVersion) << c.label;
  }

  struct JavaCase {
    std::string path, major;
  };
  // "JRE8" needs both the lowering and the turned backslashes to match "/jre8".
  // "/opt/java-8/jdk-21" names two versions, and the marks of 8 are tried first. "jdk-8u402" fits
  // no mark and gives an empty string.
  for (const JavaCase& c : std::vector<JavaCase>{
           {"/usr/lib/jvm/java-8-openjdk-amd64/bin/java", "8"},
           {"C:\\Program Files\\Java\\JRE8\\bin\\javaw.exe", "8"},
           {"/opt/jdk1.8.0_402/bin/java", "8"},
           {"/usr/lib/jvm/java-17-openjdk-amd64/bin/java", "17"},
           {"/home/p/.orvanta/runtimes/java-21-linux-amd64/jdk/bin/java", "21"},
           {"/opt/JDK-21.0.2/bin/java", "21"},
           {"/opt/java-8/jdk-21/bin/java", "8"},
           {"/opt/jdk-8u402/bin/java", ""},
           {"/usr/bin/java", ""},
       }) {
    EXPECT_EQ(javaMajorFromPath(c.path), c.major) << c.path;
  }
}

TEST_F(TechnicalTest, LoggingPathStaysInside) {
  const std::string i = inst.string();
  const std::string opt = "-Dlog4j.configurationFile=";
  struct Case {
    std::string options, want;
  };
  // The cleaned path decides, not its spelling: "/a/../log.xml" stays inside, while
  // "/config\..\..\log.xml" ends one level above. The folder itself is no file and gives an empty
  // result, as does a line without the option.
  for (const Case& c : std::vector<Case>{
           {"-Xms512M " + opt + i + "/config/log4j.xml -cp x", "config/log4j.xml"},
           {opt + i + "/a/../log.xml", "log.xml"},
           {opt + i + "/config\\..\\log.xml", "log.xml"},
           {opt + i + "\\config\\.\\log.xml", "config/log.xml"},
           {opt + i + "/config\\..\\..\\log.xml", ""},
           {opt + i + "/../other/log.xml", ""},
           {opt + "/etc/log.xml", ""},
           {opt + i, ""},
           {"-Xms512M -cp x", ""},
       }) {
    EXPECT_EQ(loggingRel(c.options, inst), c.want) << c.options;
  }

  // An instance folder with a space, as on Windows under "C:\Users\Ivan Petrov".
  const fs::path spaced = tmp.path / "Ivan Petrov" / "p1";
  const std::string s = spaced.string();
  // In the last case the path lies in "p2" beside the instance, so the folder's prefix does not
  // match and the value is cut at its first space. What is left ends in "Ivan" and lies outside,
  // hence the empty result.
  for (const Case& c : std::vector<Case>{
           {"-Xms512M " + opt + s + kSlash + "config" + kSlash + "log4j.xml -cp " + s + kSlash +
                "a.jar",
            "config/log4j.xml"},
           {"-Xms512M " + opt + s + kSlash + "log4j.xml", "log4j.xml"},
           {"-Xms512M " + opt + tmp.path.string() + "/Ivan Petrov/p2/log.xml -cp x", ""},
       }) {
    EXPECT_EQ(loggingRel(c.options, spaced), c.want) << c.options;
  }
}

TEST_F(TechnicalTest, NewestUsableLogWinsThenTheSavedCopy) {
  const std::string old = header(fabric, java17);
  // Without these files each log would fail classpathPresent, and the choice among the logs could
  // not be seen.
  placeFiles(fabric);

  // Nothing at all; a copy of another profile is no better.
  auto got = localManifest(data, inst, "p1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), kNotFound);
  manifest::Manifest other = forge;
  other.id = "p2";
  ASSERT_TRUE(saveManifest(data, "p2", other));
  // The file now has the right name, but the id inside is still "p2", so loadManifest refuses it.
  fs::copy_file(data / "manifests/p2.json", data / "manifests/p1.json");
  got = localManifest(data, inst, "p1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), kNotFound);

  // Logs: only "launch-*.log" files count; the newest usable one wins.
  manifest::Manifest decoy = fabric;
  // Marks the manifests of files that must be ignored: if one of them were read, the comparison
  // with `fabric` would fail on this field.
  decoy.assetIndex = "decoy";
  writeLog("launch-20240101-000000.log", old);
  writeLog("launch-20240102-000000.log", "");
  // Tried first, as the newest name that counts, and it fails to parse. The log of the 2nd starts
  // with an empty line and fails too, which leaves the one of the 1st.
  writeLog("launch-20240103-000000.log", "command: broken");
  writeLog("Launch-20250101-000000.log", header(decoy, java17));
  writeLog("launch-20250101-000000.LOG", header(decoy, java17));
  // A folder whose name would otherwise make it the newest log.
  fs::create_directories(inst / "logs" / "launch-20260101-000000.log");
  got = localManifest(data, inst, "p1");
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(got->Manifest, fabric);
  EXPECT_EQ(got->JavaHint, java17);
  EXPECT_EQ(manifestFromLogs(inst, "p1").value_or(LocalManifest{}).Manifest, fabric);

  // CRLF line ends and a log without any line break read the same.
  writeLog("launch-20240104-000000.log", old + "\r");
  t::WriteAll(inst / "logs" / "launch-20240105-000000.log", old);
  EXPECT_EQ(manifestFromLaunchFile(inst / "logs" / "launch-20240104-000000.log", inst, "p1")
                .value_or(LocalManifest{})
                .Manifest,
            fabric);
  EXPECT_EQ(manifestFromLaunchFile(inst / "logs" / "launch-20240105-000000.log", inst, "p1")
                .value_or(LocalManifest{})
                .Manifest,
            fabric);
  t::WriteAll(inst / "logs" / "launch-20240106-000000.log", "");
  auto empty = manifestFromLaunchFile(inst / "logs" / "launch-20240106-000000.log", inst, "p1");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().What(), "журнал запуска пуст");

  // A class path file gone since: every log fails, the saved copy is used.
  ASSERT_TRUE(saveManifest(data, "p1", forge));
  placeFiles(forge);
  // All the usable logs name this jar, so its loss rules out every one of them, and only the saved
  // copy is left.
  fs::remove(inst / "libraries/b.jar");
  got = localManifest(data, inst, "p1");
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(got->Manifest, forge);
  // A saved manifest does not record which Java ran, so there is no hint.
  EXPECT_EQ(got->JavaHint, "");

  // The copy names a missing file.
  fs::remove(inst / "minecraft.jar");
  // The copy loads but is incomplete. The user is told which file is missing rather than given the
  // general advice of kNotFound.
  got = localManifest(data, inst, "p1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(),
            "в сборке нет файла minecraft.jar. Технический режим его не скачивает");
  manifest::Manifest noClasspath = forge;
  // With no entry marked as class path nothing is looked up, not even the missing jar; the check
  // must fail all the same instead of passing an empty list.
  for (manifest::File& f : noClasspath.files) f.classpath = false;
  auto st = classpathPresent(inst, noClasspath);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "в локальной сборке нет classpath");
}

TEST_F(TechnicalTest, SavedCopyFormat) {
  manifest::Manifest m = forge;
  // The host and the runtime are fields a log does not fill in, so they show that the copy keeps
  // more than a parsed line could.
  m.serverHost = "mc.example.org";
  m.runtime = manifest::Runtime{.major = 8, .path = "jdk8.zip"};
  ASSERT_TRUE(saveManifest(data, "p1", m));
  const fs::path file = data / "manifests/p1.json";
  // The mode can only be compared where kModeBits is set.
  if (orvanta::testing::kModeBits) {
    EXPECT_EQ(t::FileMode(file), 0600u);
  }
  const std::string text = t::ReadAll(file);
  EXPECT_EQ(text, manifest::Dump(m, 2));
  // Fixes the outer form of the file: an indent of two spaces and the id first.
  EXPECT_TRUE(text.starts_with("{\n  \"id\": \"p1\",\n"));
  EXPECT_FALSE(text.ends_with("\n"));
  auto back = loadManifest(data, "p1");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  // The error of the read is passed on with its kind, so a caller can tell a missing copy from a
  // damaged one.
  EXPECT_TRUE(loadManifest(data, "p9").error().Is(Errc::NotFound));
  // Same content under another profile's name: the id inside no longer fits and the load is
  // refused.
  fs::copy_file(file, data / "manifests/p3.json");
  EXPECT_EQ(loadManifest(data, "p3").error().What(),
            "сохранённый манифест относится к другому профилю");
}

TEST_F(TechnicalTest, OfflineJavaChoice) {
  // Puts a fake Java into `dir` that reports the given major version, and returns its path.
  auto install = [&](const fs::path& dir, int major) {
    auto p = t::InstallFakeJava(dir, {.versionLines = t::VersionLines(major)});
    EXPECT_TRUE(p) << p.error().What();
    return p.value_or("");
  };
  const Context ctx = Context::Background();

  // Runtime folders: the prefix includes the dash; names and "bin" in any case.
  EXPECT_TRUE(bundledJava(data, 8).error().Is(Errc::NotFound));
  // This runtime reports 8, but its folder starts with "java-80-", so it must not be found. The
  // search now gets past the missing runtimes folder and ends with the message that no Java was
  // found.
  install(data / "runtimes/java-80-x/bin", 8);
  auto found = bundledJava(data, 8);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().What(), "локальная Java не найдена");
  const fs::path bundled8 = install(data / "runtimes/java-8-windows-x64/jre/Bin", 8);
  // Together with the folder "Bin" this checks that both names are compared without regard to
  // case; the returned path keeps the spelling on disk.
  fs::rename(bundled8, bundled8.parent_path() / "JAVA.EXE");
  found = bundledJava(data, 8);
  ASSERT_TRUE(found) << found.error().What();
  EXPECT_EQ(*found, bundled8.parent_path() / "JAVA.EXE");

  const fs::path bundled17 = install(data / "runtimes/java-17-linux-amd64/jdk/bin", 17);
  const fs::path hint17 = install(tmp.path / "jdk-17-hint/bin", 17);
  const fs::path hint21 = install(tmp.path / "jdk-21-hint/bin", 21);

  struct Case {
    std::string name, configured, hint;
    fs::path want;  // empty: a failure
  };
  // The wanted major is 17 throughout. A hint that reports 21 or no longer exists falls through to
  // the bundled runtime. A configured path beats the hint, and when it reports 21 the call fails
  // even though the hint and the bundled Java would both fit.
  for (const Case& c : std::vector<Case>{
           {"hint of the right major", "", hint17.string(), hint17},
           {"hint of another major", "", hint21.string(), bundled17},
           {"hint that is gone", "", (tmp.path / "gone/bin/java").string(), bundled17},
           {"configured only", hint17.string(), hint21.string(), hint17},
           {"configured of another major", hint21.string(), hint17.string(), {}},
       }) {
    auto got = javaOffline(ctx, data, 17, c.configured, c.hint);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_NE(got.error().What().find("нужна Java 17"), std::string::npos) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().What();
      EXPECT_EQ(got->Path, c.want) << c.name;
      EXPECT_EQ(got->Major, 17) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvanta::game
