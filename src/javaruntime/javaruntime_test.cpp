/*
 * Checks the runtime code from its small text helpers up to whole installs, with fake Java
 * programs and a local site in place of real ones. JavaTest supplies a scratch folder and fakes
 * that answer a version probe in a chosen way; InstallTest adds the site, a data root and manifest
 * records that match the archives it serves. An install test publishes an archive, passes its
 * record to the installer, then looks at the folder, the marker and the requests the site
 * received. Many error texts are compared in full, so rewording a message means changing its test
 * as well.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "allowurl/allowurl.hpp"
#include "base/digest.hpp"
#include "javaruntime/internal.hpp"
#include "javaruntime/javaruntime.hpp"
#include "testing/fake_java/fake_java.hpp"
#include "testing/fake_site/fake_site.hpp"
#include "testing/support/support.hpp"
#include "testing/zipbuilder/zipbuilder.hpp"

namespace orvanta::javaruntime {
namespace {

namespace fs = std::filesystem;
namespace t = orvanta::testing;
using t::FileMode;
using t::ReadAll;
using t::WriteAll;

class JavaTest : public ::testing::Test {
 protected:
  // A fake java at dir/<folder>/bin/java (java.exe on Windows) answering as
  // `major`.
  fs::path fakeJava(const std::string& folder, int major) {
    // For Java 17 these lines carry the version "17.0.2", and for Java 8 "1.8.0_392", as the
    // Inspect test below expects.
    return fakeJava(folder, t::FakeJava{.versionLines = t::VersionLines(major)});
  }
  fs::path fakeJava(const std::string& folder, const t::FakeJava& behaviour) {
    auto p = t::InstallFakeJava(dir / folder / "bin", behaviour, executableName());
    // A function that returns a value cannot use ASSERT_TRUE, so a failed setup throws, which the
    // test framework reports as a failure of the running test.
    if (!p) throw std::runtime_error(p.error().What());
    return *p;
  }

  // Has to stay above dir: members are initialised in the order they are declared, and dir is read
  // from tmp.path. The data root in InstallTest builds on dir in turn.
  t::TempDir tmp{"javaruntime"};
  fs::path dir = tmp.path;
};

TEST(MajorOf, ReadsOldAndNewNumbering) {
  struct Case {
    std::string text;
    int want;  // 0: fails
    std::string err;
  };
  // For "1.8.0_402" the leading "1." is dropped and 8 is read from the rest. The error for "1."
  // quotes an empty text, so the message shows what is left after that step, not the input. A
  // plain "1" has no "1." to drop and is refused as a major, as is the 0 of "0.9".
  std::vector<Case> cases = {
      {"1.8.0_402", 8, ""},
      {"17.0.10", 17, ""},
      {"21", 21, ""},
      {"1.8", 8, ""},
      {"21-ea", 0, "непонятная версия Java \"21-ea\""},
      {"1", 0, "непонятная версия Java \"1\""},
      {"1.", 0, "непонятная версия Java \"\""},
      {"0.9", 0, "непонятная версия Java \"0.9\""},
      {"", 0, "непонятная версия Java \"\""},
  };
  for (const auto& c : cases) {
    auto got = majorOf(c.text);
    if (c.want != 0) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().What(), c.err);
    }
  }
}

TEST(OneLine, KeepsTheFirstLineCutToValidText) {
  // The blank first line is skipped and the cut falls at the line feed, which leaves the carriage
  // return in the result.
  EXPECT_EQ(oneLine("  \n first line \r\nsecond\n"), "first line \r");
  EXPECT_EQ(oneLine(std::string(300, 'x')), std::string(180, 'x'));
  // A two-byte letter cut in half at byte 180 is dropped, not left split.
  std::string cyr;
  for (int i = 0; i < 100; ++i) cyr += "ж";
  // The input has 1 + 200 bytes. After the "x", 179 bytes remain of the 180, which hold 89 whole
  // letters (178 bytes) and half of another, so the result is 179 bytes long.
  EXPECT_EQ(oneLine("x" + cyr), "x" + cyr.substr(0, 178));
  // The invalid byte becomes U+FFFD, three bytes in UTF-8. The literals are split because a "b"
  // right after \xff would be read as another hex digit of the escape.
  EXPECT_EQ(oneLine("a\xff"
                    "b"),
            "a\xEF\xBF\xBD"
            "b");
  // Replaced bytes grow, yet the result stays within 180 bytes.
  std::string replaced;
  // Each replacement takes three bytes: 1 + 59 * 3 = 178 fits in 180, while a sixtieth would make
  // 181.
  for (int i = 0; i < 59; ++i) replaced += "\xEF\xBF\xBD";
  EXPECT_EQ(oneLine("a" + std::string(179, '\xff')), "a" + replaced);
}

TEST(MatchesMajor, KnowsVendorAndDistributionFolderNames) {
  struct Case {
    std::string name;
    int major;
    bool want;
  };
  // A "jdk" with no hyphen is accepted for both Java 8 spellings but not for "jdk17.0.10_7", and
  // the Find test below relies on that folder being ignored. "default-java" names no version, so
  // it cannot match either.
  std::vector<Case> cases = {
      {"jdk1.8.0_402", 8, true},
      {"jdk8u402-b06", 8, true},
      {"jre-8", 8, true},
      {"jdk-17.0.10.7-hotspot", 17, true},
      {"jdk17.0.10_7", 17, false},
      {"jre-21.0.2", 21, true},
      {"java-17-openjdk-amd64", 21, false},
      {"default-java", 17, false},
      {"jdk-17", 8, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matchesMajor(c.name, c.major), c.want) << c.name << " " << c.major;
  }
}

TEST_F(JavaTest, InspectReadsTheVersionOrSaysWhatWentWrong) {
  std::string longLine(300, 'q');
  struct Case {
    std::string name;
    t::FakeJava behaviour;
    int wantMajor;  // 0: fails with wantErr
    std::string wantText;
  };
  // Readable version text outweighs the exit status: exit 3 with output still succeeds, and the
  // status is reported only when nothing was printed. Unreadable output is quoted through the
  // rules of oneLine, so invalid bytes are replaced, control characters such as \x01 stay, and 300
  // letters are cut to 180.
  std::vector<Case> cases = {
      {"j17", {.versionLines = t::VersionLines(17)}, 17, "17.0.2"},
      {"j8", {.versionLines = t::VersionLines(8)}, 8, "1.8.0_392"},
      {"exit with output", {.versionLines = t::VersionLines(21), .versionExit = 3}, 21, "21.0.2"},
      {"silent",
       {.probe = t::Probe::Silent, .versionExit = 1},
       0,
       "не удалось запустить Java: exit status 1"},
      {"garbage",
       {.probe = t::Probe::Garbage},
       0,
       "не удалось прочитать версию Java: \x01\xEF\xBF\xBD\xEF\xBF\xBD garbage \x7f"},
      {"long line",
       {.versionLines = {longLine}},
       0,
       "не удалось прочитать версию Java: " + longLine.substr(0, 180)},
      {"early access",
       {.versionLines = {"openjdk version \"21-ea\" 2023-09-19"}},
       0,
       "непонятная версия Java \"21-ea\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = fakeJava(c.name, c.behaviour);
    auto got = Inspect(Context::Background(), path);
    if (c.wantMajor != 0) {
      ASSERT_TRUE(got) << got.error().What();
      // The path comes back exactly as it was passed in, which lets callers compare or store it.
      EXPECT_EQ(got->Path, path);
      EXPECT_EQ(got->Major, c.wantMajor);
      EXPECT_EQ(got->Version, c.wantText);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().What(), c.wantText);
    }
  }

  // A probe that prints nothing and never ends is killed after 300 ms instead of the default 8
  // seconds. The error keeps its cause, so a caller can still recognise the timeout behind the
  // translated text.
  auto hang = fakeJava("hang", t::FakeJava{.probe = t::Probe::Hang});
  auto got = Inspect(Context::Background(), hang, std::chrono::milliseconds(300));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().What().starts_with("не удалось запустить Java: ")) << got.error().What();
  EXPECT_TRUE(got.error().Is(Errc::DeadlineExceeded));

  // What it printed before the kill still counts.
  auto slow =
      fakeJava("slow", t::FakeJava{.versionLines = {"openjdk version \"17.0.9\" 2023-10-17"},
                                   .probe = t::Probe::LinesThenHang});
  // Long enough for the probe to print under wine on a loaded machine.
  got = Inspect(Context::Background(), slow, std::chrono::milliseconds(2000));
  ASSERT_TRUE(got) << got.error().What();
  EXPECT_EQ(got->Major, 17);
  EXPECT_EQ(got->Version, "17.0.9");

  // An empty path, a missing file and a file that cannot be started each have their own message.
  // The last is a script written without execute permission, and only the beginning of its message
  // is compared.
  got = Inspect(Context::Background(), "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "путь к Java пуст");
  got = Inspect(Context::Background(), dir / "missing/java");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "Java не найдена: " + (dir / "missing/java").string());
  WriteAll(dir / "notexec/java", "#!/bin/sh\n");
  got = Inspect(Context::Background(), dir / "notexec/java");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().What().starts_with("не удалось запустить Java: ")) << got.error().What();
}

TEST_F(JavaTest, FindSearchesInstallFoldersThenThePath) {
  fs::path roots = dir / "roots";
  // In name order this folder comes before the working one, because '-' sorts before '.' after
  // "jdk-17". Find therefore has to go on after a candidate whose probe fails.
  fakeJava("roots/jdk-17-a-broken", t::FakeJava{.probe = t::Probe::Garbage});
  auto hotspot = fakeJava("roots/jdk-17.0.10.7-hotspot", 17);
  fakeJava("roots/jdk17.0.10_7", 17);  // no marker: never a candidate
  auto jdk21 = fakeJava("other/jdk-21.0.2", 21);
  auto old = fakeJava("other/jdk8u402-b06", 8);
  auto onPath = fakeJava("pathdir", 11);
  // The first root does not exist and must be skipped without ending the search. Java 11 is
  // reachable only through the search path, so it is found after all the roots yield nothing.
  Places places{{dir / "missing-root", roots, dir / "other"}, (dir / "pathdir/bin").string()};

  // Candidates are chosen by folder name without running them, which is why the broken one is
  // listed.
  EXPECT_EQ(candidates(17, places.Roots),
            (std::vector<fs::path>{roots / "jdk-17-a-broken/bin" / executableName(), hotspot}));

  struct Case {
    int major;
    fs::path want;  // empty: not found
  };
  // Major 16 is the one case without a Java, and the message below has that number written into
  // it. A second such case would need its own text.
  for (const auto& c :
       std::vector<Case>{{17, hotspot}, {21, jdk21}, {8, old}, {11, onPath}, {16, {}}}) {
    SCOPED_TRACE(c.major);
    auto got = Find(Context::Background(), c.major, "", places);
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().What(), "Java 16 не найдена. Укажите путь в настройках лаунчера");
    } else {
      ASSERT_TRUE(got) << got.error().What();
      EXPECT_EQ(got->Path, c.want);
      EXPECT_EQ(got->Major, c.major);
    }
  }
}

TEST_F(JavaTest, FindWithAConfiguredPathLooksNowhereElse) {
  auto j21 = fakeJava("jdk-21", 21);
  fakeJava("roots/jdk-17", 17);
  // The root holds a working Java 17, so the two failures below prove that a wrong or missing
  // configured path is reported and not replaced by a search.
  Places places{{dir / "roots"}, ""};

  auto got = Find(Context::Background(), 21, j21.string(), places);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Path, j21);

  got = Find(Context::Background(), 17, j21.string(), places);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "по пути " + j21.string() + " найдена Java 21, нужна Java 17");

  std::string missing = (dir / "nowhere/java").string();
  got = Find(Context::Background(), 17, missing, places);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "Java не найдена: " + missing);
}

// Serves runtime archives and builds the manifest's runtime records.
class InstallTest : public JavaTest {
 protected:
  // Size and digest are taken from the finished zip as it is served, so the record is valid until
  // a test alters it. The platform is fixed rather than taken from the machine, so the install
  // folder has the same name everywhere, the one installDir returns.
  manifest::Runtime serveZip(const std::string& name, const std::vector<t::ZipEntry>& entries) {
    fs::path zip = dir / "zips" / name;
    fs::create_directories(zip.parent_path());
    auto st = t::WriteZip(zip, entries);
    if (!st) throw std::runtime_error(st.error().What());
    std::string bytes = ReadAll(zip);
    site.File("/rt/" + name, bytes);
    manifest::Runtime rt;
    rt.major = 17;
    rt.os = "linux";
    rt.arch = "amd64";
    rt.path = "jdk/" + name;
    rt.size = static_cast<int64_t>(bytes.size());
    rt.sha256 = digest::Sha256Hex(bytes);
    rt.url = site.Url() + "/rt/" + name;
    return rt;
  }
  // A runnable runtime: the fake java as bin/java, answering as Java 17.
  std::vector<t::ZipEntry> runtimeEntries() {
    // The mode 04755 includes the set-uid bit so that a test can see it removed. The configuration
    // lies beside the program, which makes the unpacked copy answer as Java 17. The limit tests
    // depend on there being five entries, with 7 bytes in "modules".
    return {t::Dir("jdk-17/"), t::Dir("jdk-17/bin/"),
            t::File("jdk-17/bin/java", ReadAll(t::FakeJavaProgram()), 04755),
            t::File("jdk-17/bin/fake-java.conf",
                    t::FakeJavaConf({.versionLines = t::VersionLines(17)})),
            t::File("jdk-17/lib/modules", "modules", 0644)};
  }
  // This member hides the namespace function of the same name, so tests that pass their own limits
  // have to write javaruntime::install.
  Result<fs::path> install(const manifest::Runtime& rt) {
    return Install(Context::Background(), data, {{"Authorization", {"Bearer tok"}}}, rt,
                   allowurl::ForBase(site.Url()));
  }

  t::FakeSite site;
  // Nothing in the fixture creates this folder. A test can therefore take its absence as proof
  // that the installer has not touched the disk.
  fs::path data = dir / "data";
  fs::path installDir() { return data / "runtimes/java-17-linux-amd64"; }
};

// The stages share one install folder and each starts from what the previous one left, so their
// order matters.
TEST_F(InstallTest, InstallsOnceAndReusesTheFinishedFolder) {
  auto rt = serveZip("jdk-17.zip", runtimeEntries());
  auto java = install(rt);
  ASSERT_TRUE(java) << java.error().What();
  EXPECT_EQ(*java, installDir() / "jdk-17/bin/java");
  if (t::kModeBits) {
    EXPECT_EQ(FileMode(*java), 0755u) << "executable, without set-uid";
    EXPECT_EQ(FileMode(installDir() / "jdk-17/lib/modules"), 0644u);
  }
  EXPECT_EQ(ReadAll(installDir() / ".sha256"), rt.sha256);
  EXPECT_EQ(ReadAll(data / "runtimes/cache/jdk/jdk-17.zip").size(), static_cast<size_t>(rt.size));
  auto probed = Inspect(Context::Background(), *java);
  ASSERT_TRUE(probed) << probed.error().What();
  EXPECT_EQ(probed->Major, 17);
  // An assertion that stops the test, because the next line reads element 0. The count must stay
  // at 1 through the later stages, where the cached archive is used again.
  ASSERT_EQ(site.Requests().size(), 1u);
  EXPECT_EQ(site.Requests()[0].Header("Authorization"), "Bearer tok");

  // Again, with a marker ending in a line feed: nothing downloaded or unpacked.
  WriteAll(installDir() / ".sha256", rt.sha256 + "\n");
  // A file that is not in the archive serves as a probe: it survives when the folder is reused and
  // disappears when the folder is replaced.
  WriteAll(installDir() / "left-alone", "x");
  java = install(rt);
  ASSERT_TRUE(java);
  EXPECT_EQ(site.Requests().size(), 1u);
  EXPECT_TRUE(fs::exists(installDir() / "left-alone"));

  // The java executable went missing: the folder is unpacked afresh.
  fs::remove(*java);
  java = install(rt);
  ASSERT_TRUE(java);
  EXPECT_TRUE(fs::exists(*java));
  EXPECT_FALSE(fs::exists(installDir() / "left-alone"));
  // Unpacking again took the archive from the cache, so the site saw no second request.
  EXPECT_EQ(site.Requests().size(), 1u);

  // Another archive digest in the marker: unpacked afresh too.
  WriteAll(installDir() / ".sha256", std::string(64, '0'));
  WriteAll(installDir() / "left-alone", "x");
  ASSERT_TRUE(install(rt));
  EXPECT_FALSE(fs::exists(installDir() / "left-alone"));
  EXPECT_EQ(ReadAll(installDir() / ".sha256"), rt.sha256);
}

TEST_F(InstallTest, UnsafeArchivesAreRefusedAndLeaveNoInstallFolder) {
  struct Case {
    std::string name;
    std::vector<t::ZipEntry> extra;
    std::string wantErr;
  };
  // "a..b.txt" would not leave the folder, yet it is refused too, so the check is stricter than
  // resolving the path. Backslashes count as separators on every platform, although Linux allows
  // them in a file name.
  std::vector<Case> cases = {
      {"dots", {t::File("a..b.txt", "x")}, "архив Java содержит недопустимый путь"},
      {"climb", {t::File("../../evil.txt", "x")}, "архив Java содержит недопустимый путь"},
      {"climb-backslash",
       {t::File("jdk\\..\\..\\evil.txt", "x")},
       "архив Java содержит недопустимый путь"},
      {"absolute", {t::File("/tmp/evil.txt", "x")}, "архив Java содержит недопустимый путь"},
      {"absolute-backslash",
       {t::File("\\tmp\\evil.txt", "x")},
       "архив Java содержит недопустимый путь"},
      {"symlink", {t::Symlink("jdk-17/lib/link", "/etc/passwd")}, "ссылки в архиве Java запрещены"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = runtimeEntries();
    // The bad entry comes after a complete, valid runtime, so files unpacked before it is reached
    // must not remain in an install folder.
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    auto rt = serveZip(c.name + ".zip", entries);
    auto got = install(rt);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().What(), c.wantErr);
    EXPECT_FALSE(fs::exists(installDir()));
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    // Counted from data/runtimes/java-17-linux-amd64, the name "../../evil.txt" would land here.
    EXPECT_FALSE(fs::exists(data / "evil.txt"));
  }

  // The archive unpacks without trouble and fails only because it has no java to return. The
  // folder must be gone in this case as well.
  auto rt = serveZip("nojava.zip", {t::File("jdk/lib/modules", "m")});
  auto got = install(rt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "в архиве Java нет bin/java");
  EXPECT_FALSE(fs::exists(installDir()));
}

TEST_F(InstallTest, UnpackLimitsHoldThroughInstall) {
  auto rt = serveZip("jdk-17.zip", runtimeEntries());
  // Six bytes are fewer than the 7 of "modules" alone, so the size limit stops this install. The
  // second call lifts that limit and allows four entries where the archive has five.
  auto got = javaruntime::install(Context::Background(), data, {}, rt,
                                  allowurl::ForBase(site.Url()), {.Bytes = 6, .Entries = 100});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "архив Java слишком большой");
  EXPECT_FALSE(fs::exists(installDir()));
  got = javaruntime::install(Context::Background(), data, {}, rt, allowurl::ForBase(site.Url()),
                             {.Bytes = kMaxUnpacked, .Entries = 4});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "в архиве Java слишком много файлов");
  EXPECT_FALSE(fs::exists(installDir()));
}

TEST_F(InstallTest, RuntimeRecordsAreCheckedBeforeTheDisk) {
  auto rt = serveZip("jdk-17.zip", runtimeEntries());
  struct Case {
    std::string name;
    std::function<void(manifest::Runtime&)> edit;
    std::string wantErr;
  };
  // The platform and architecture become part of the install folder's name, so a separator or a
  // colon in them could point elsewhere. The message escapes what it quotes, which turns each
  // backslash into two.
  std::vector<Case> cases = {
      {"no url", [](auto& r) { r.url.clear(); }, "в манифесте нет архива Java"},
      {"no digest", [](auto& r) { r.sha256.clear(); }, "в манифесте нет архива Java"},
      {"no path", [](auto& r) { r.path.clear(); }, "в манифесте нет архива Java"},
      {"os with backslash", [](auto& r) { r.os = "..\\..\\x"; },
       "недопустимая платформа архива Java: \"..\\\\..\\\\x\" \"amd64\""},
      {"arch with slash", [](auto& r) { r.arch = "a/b"; },
       "недопустимая платформа архива Java: \"linux\" \"a/b\""},
      {"arch with colon", [](auto& r) { r.arch = "c:"; },
       "недопустимая платформа архива Java: \"linux\" \"c:\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case edits a fresh copy, so one broken field does not carry over into the next case.
    auto r = rt;
    c.edit(r);
    auto got = install(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().What(), c.wantErr);
    EXPECT_FALSE(fs::exists(data));
  }
  EXPECT_TRUE(site.Requests().empty());

  // Download errors come from the file synchronisation unchanged.
  auto bad = rt;
  // The digest has the right length and passes the check of the record, so the mismatch shows up
  // only once the archive has been fetched.
  bad.sha256 = std::string(64, 'a');
  auto got = install(bad);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "jdk/jdk-17.zip: SHA-256 не совпал");
  EXPECT_FALSE(fs::exists(installDir()));
}

TEST_F(JavaTest, UnpackLimitsHoldPerEntryAndInTotal) {
  constexpr int64_t limit = 1 << 20;
  struct Case {
    std::string name;
    std::vector<t::ZipEntry> entries;
    bool ok;
  };
  // In the last case each file is 1048576 * 6 / 10 = 629145 bytes and fits alone, but together
  // they make 1258290, over the limit. The limit itself is allowed; one byte more is not.
  std::vector<Case> cases = {
      {"exactly the limit", {t::Zeros("a.bin", limit)}, true},
      {"one byte over", {t::Zeros("a.bin", limit + 1)}, false},
      {"over in total",
       {t::Zeros("a.bin", limit * 6 / 10), t::Zeros("b.bin", limit * 6 / 10)},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path zip = dir / (c.name + ".zip");
    ASSERT_TRUE(t::WriteZip(zip, c.entries));
    auto st = unzipRuntime(zip, dir / c.name, {.Bytes = limit, .Entries = 10});
    if (c.ok) {
      ASSERT_TRUE(st) << st.error().What();
      EXPECT_EQ(fs::file_size(dir / c.name / "a.bin"), static_cast<uintmax_t>(limit));
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().What(), "архив Java слишком большой");
    }
  }
}

TEST_F(JavaTest, UnpackLimitsCountEntries) {
  fs::path zip = dir / "many.zip";
  // The folder entry counts like a file, so this archive has three entries. Its 2 bytes are far
  // below the limit of 10, which leaves the entry count as the only possible cause of failure.
  ASSERT_TRUE(t::WriteZip(zip, {t::Dir("d/"), t::File("d/a", "a"), t::File("d/b", "b")}));
  EXPECT_TRUE(unzipRuntime(zip, dir / "three", {.Bytes = 10, .Entries = 3}));
  auto st = unzipRuntime(zip, dir / "two", {.Bytes = 10, .Entries = 2});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "в архиве Java слишком много файлов");
}

// The limits a real install runs with, and the probe's time limit. Neither
// is waited out here: the unpack limit is exercised through a smaller one,
// and the probe is shown to outlast a wait far shorter than its own.
TEST_F(JavaTest, ProductionLimits) {
  EXPECT_EQ(kUnpackLimits.Bytes, int64_t{800} << 20);
  EXPECT_EQ(kUnpackLimits.Bytes, kMaxUnpacked);
  EXPECT_EQ(kUnpackLimits.Entries, 100000u);
  EXPECT_EQ(kProbeTimeout, std::chrono::seconds(8));

  auto hang = fakeJava("hang", t::FakeJava{.probe = t::Probe::Hang});
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelling after 300 ms ends a probe that still has most of its 8 seconds left. The error must
  // then say Canceled and not DeadlineExceeded, so that callers can tell a stop they asked for
  // from a Java that hangs.
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel();
  });
  auto got = Inspect(ctx, hang);
  // Joining comes before the assertions because a failed ASSERT returns at once, and destroying a
  // thread that is still joinable terminates the whole process.
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(Errc::Canceled)) << got.error().What();
  EXPECT_FALSE(got.error().Is(Errc::DeadlineExceeded)) << got.error().What();
}

TEST_F(JavaTest, FindJavaTakesTheFirstBinJavaInWalkOrder) {
  // Right name, wrong parent: a file called java counts only directly inside a bin folder, so the
  // walk goes past this one although it comes first.
  WriteAll(dir / "rt/a/lib/java", "not in bin");
  WriteAll(dir / "rt/b/bin/java.exe", "x");
  WriteAll(dir / "rt/b/bin/java", "x");
  WriteAll(dir / "rt/c/BIN/JAVA", "x");
  auto got = findJava(dir / "rt");
  ASSERT_TRUE(got);
  // Both names in b/bin are acceptable, and "java" sorts before "java.exe". With b removed, the
  // upper-case BIN/JAVA is matched too and returned in the spelling it has on disk.
  EXPECT_EQ(*got, dir / "rt/b/bin/java");

  fs::remove_all(dir / "rt/b");
  got = findJava(dir / "rt");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, dir / "rt/c/BIN/JAVA");

  fs::remove_all(dir / "rt/c");
  got = findJava(dir / "rt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().What(), "в архиве Java нет bin/java");
}

}  // namespace
}  // namespace orvanta::javaruntime
