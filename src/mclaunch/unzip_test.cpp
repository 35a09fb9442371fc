/*
 * Runs the extraction on small archives built in a temporary folder and checks both the files that
 * appear and the exact error texts. Most cases go through the public call with the production
 * limits; the budget cases call the inner function so that limits of a few hundred bytes can be
 * tried. Each test owns its temporary folder, but some run several extractions into the same
 * destination and either clear it between runs or rely only on the returned error.
 */
#include <gtest/gtest.h>

#include "mclaunch/internal.hpp"
#include "mclaunch/mclaunch.hpp"
#include "testing/support/support.hpp"
#include "testing/zipbuilder/zipbuilder.hpp"

namespace orvanta::mclaunch {
namespace {

namespace fs = std::filesystem;
namespace zb = orvanta::testing;
using orvanta::testing::FileMode;
using orvanta::testing::ReadAll;
using orvanta::testing::TempDir;
using orvanta::testing::WriteAll;

// Puts an ordinary library ahead of the native files. No test creates that jar, so opening it by
// mistake would fail the extraction.
manifest::Manifest natives(std::vector<std::string> paths) {
  manifest::Manifest m;
  manifest::File jar;
  jar.path = "libraries/client.jar";
  jar.classpath = true;
  m.files.push_back(jar);  // not native: never opened
  for (auto& p : paths) {
    manifest::File f;
    f.path = std::move(p);
    f.native = true;
    m.files.push_back(f);
  }
  return m;
}

TEST(ExtractNatives, UnpacksEveryNativeArchiveInManifestOrder) {
  const TempDir instScope("mclaunch-unzip-ok");
  const fs::path& inst = instScope.path;
  // Placed before the run to show that extraction adds to the folder and does not empty it first.
  WriteAll(inst / "natives" / "kept.txt", "old");
  // The names cover one rule each: META-INF is dropped but META-INFO is not, "a/../b.dll" shrinks
  // to "b.dll", "sub\" is a folder by its trailing backslash alone, and the last two begin with a
  // slash.
  ASSERT_TRUE(zb::WriteZip(
      inst / "n1.jar",
      {zb::File("META-INF/MANIFEST.MF", "m"), zb::Dir("META-INF/sub"),
       zb::File("lwjgl64.dll", "v1"), zb::File("META-INFO/x.dll", "mi"),
       zb::File("a/../b.dll", "b"), zb::File("sub\\", ""), zb::File("sub\\x.dll", "sx"),
       zb::Dir("d"), zb::Symlink("link.so", "/etc/passwd"), zb::File("/rooted.so", "r", 0755),
       zb::File("/../up.so", "u")}));
  fs::create_directories(inst / "libs");
  // Repeats a name from the first archive with other content, so the result tells which archive
  // was unpacked last.
  ASSERT_TRUE(zb::WriteZip(inst / "libs" / "n2.jar", {zb::File("lwjgl64.dll", "v2")}));

  const fs::path out = inst / "natives";
  // The second path uses a backslash, which must separate folders in manifest paths on every
  // platform.
  ASSERT_TRUE(ExtractNatives(inst.string(), out.string(), natives({"n1.jar", "libs\\n2.jar"})));

  EXPECT_FALSE(fs::exists(out / "META-INF"));
  EXPECT_EQ(ReadAll(out / "lwjgl64.dll"), "v2");
  EXPECT_EQ(ReadAll(out / "META-INFO" / "x.dll"), "mi");
  EXPECT_EQ(ReadAll(out / "b.dll"), "b");
  EXPECT_EQ(ReadAll(out / "sub" / "x.dll"), "sx");
  // A rooted name stays below the folder.
  EXPECT_EQ(ReadAll(out / "rooted.so"), "r");
  // Above the leading slash there is nothing to climb to, so the ".." drops out and the file lands
  // directly in the folder.
  EXPECT_EQ(ReadAll(out / "up.so"), "u");
  EXPECT_EQ(ReadAll(out / "kept.txt"), "old");
  EXPECT_TRUE(fs::is_directory(out / "d"));
  // A link entry never becomes a link.
  EXPECT_FALSE(fs::is_symlink(out / "link.so"));
  // The link's target text is written as the file's content.
  EXPECT_EQ(ReadAll(out / "link.so"), "/etc/passwd");
  if (orvanta::testing::kModeBits) {
    // Checked only where the platform keeps mode bits.
    EXPECT_EQ(FileMode(out / "b.dll"), 0644u);
  }
}

TEST(ExtractNatives, RefusesEntriesThatLeaveTheFolder) {
  // These are refused for different reasons: some climb out with either kind of slash,
  // "..hidden.dll" merely starts with two dots, and "a/.." and "./" come down to the folder
  // itself.
  const std::vector<std::string> names = {
      "../evil.dll", "a/../../evil.dll", "..hidden.dll", "..", "a\\..\\..\\evil.dll", "a/..", "./"};
  const TempDir instScope("mclaunch-unzip-slip");
  const fs::path& inst = instScope.path;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path out = inst / "natives";
    // Starts each name without the folder, so the first.dll found below was written in this round.
    fs::remove_all(out);
    ASSERT_TRUE(zb::WriteZip(inst / "n.jar", {zb::File("first.dll", "1"), zb::File(name, "x")}));
    auto st = ExtractNatives(inst.string(), out.string(), natives({"n.jar"}));
    ASSERT_FALSE(st);
    // The message quotes the name as stored in the archive, backslashes included, not its cleaned
    // form.
    EXPECT_EQ(st.error().What(), "natives n.jar: небезопасный путь в архиве: " + name);
    // From inst/natives, one step up is inst, which is where the climbing names would have put the
    // file.
    EXPECT_FALSE(fs::exists(inst / "evil.dll"));
    EXPECT_EQ(ReadAll(out / "first.dll"), "1");  // what came before stays
  }
}

TEST(ExtractNatives, RefusesAnEntryOver256MiBInsteadOfCuttingIt) {
  const TempDir instScope("mclaunch-unzip-big");
  const fs::path& inst = instScope.path;
  // One byte over the limit is the smallest size that must fail. Zeros compress well, so the
  // archive itself stays under 2 MiB.
  ASSERT_TRUE(zb::WriteZip(inst / "big.jar", {zb::Zeros("big.so", kNativeLimits.EntryBytes + 1)}));
  ASSERT_LT(fs::file_size(inst / "big.jar"), 2u << 20);
  auto st = ExtractNatives(inst.string(), (inst / "natives").string(), natives({"big.jar"}));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "natives big.jar: файл в архиве больше 256 МиБ: big.so");
  // Not even a truncated file may remain, since it could pass for a complete library.
  EXPECT_FALSE(fs::exists(inst / "natives" / "big.so"));
}

TEST(ExtractNatives, ABuildHasOneBudgetOfBytesAndEntries) {
  // Pins the production limits, since the cases below supply their own.
  EXPECT_EQ(kNativeLimits.EntryBytes, uint64_t{256} << 20);
  EXPECT_EQ(kNativeLimits.TotalBytes, uint64_t{512} << 20);
  EXPECT_EQ(kNativeLimits.Entries, 10000u);

  const TempDir instScope("mclaunch-unzip-budget");
  const fs::path& inst = instScope.path;
  const std::string block(400, 'n');
  // Together the two archives hold four files of 400 bytes, 1600 in all, and five entries: two
  // here and three in b.jar, whose folder counts as one.
  ASSERT_TRUE(zb::WriteZip(inst / "a.jar", {zb::File("a1.so", block), zb::File("a2.so", block)}));
  ASSERT_TRUE(zb::WriteZip(inst / "b.jar", {zb::Dir("lib"), zb::File("lib/b1.so", block),
                                            zb::File("lib/b2.so", block)}));
  struct Case {
    std::string name;
    NativeLimits limits;
    std::string error;  // empty: success
  };
  // Each failing case breaks one limit. With 1599 bytes, a.jar leaves 799 and b1.so leaves 399,
  // one short for b2.so. With 700, a1.so leaves 300 and a2.so does not fit. With 4 entries, a.jar
  // leaves 2 and b.jar needs 3.
  const std::vector<Case> cases = {
      {"all fits", {.EntryBytes = 400, .TotalBytes = 1600, .Entries = 5}, ""},
      {"bytes of both archives together",
       {.EntryBytes = 400, .TotalBytes = 1599, .Entries = 5},
       "natives b.jar: natives сборки больше допустимого объёма"},
      {"bytes of the first archive",
       {.EntryBytes = 1000, .TotalBytes = 700, .Entries = 5},
       "natives a.jar: natives сборки больше допустимого объёма"},
      {"one entry",
       {.EntryBytes = 399, .TotalBytes = 1600, .Entries = 5},
       "natives a.jar: файл в архиве больше 256 МиБ: a1.so"},
      {"entries of both archives, folders counted",
       {.EntryBytes = 400, .TotalBytes = 1600, .Entries = 4},
       "natives b.jar: в архивах natives сборки слишком много файлов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = inst / "natives";
    fs::remove_all(out);
    auto st = extractNatives(inst.string(), out.string(), natives({"a.jar", "b.jar"}), c.limits);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << st.error().What();
      // The last file of the last archive exists only if the whole budget could be spent to
      // exactly zero.
      EXPECT_EQ(ReadAll(out / "lib" / "b2.so"), block);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().What(), c.error);
    }
  }
}

// Entries that share one compressed stream would multiply a small archive
// many times over; such an archive is refused before anything is written.
TEST(ExtractNatives, RefusesEntriesSharingOneStream) {
  const TempDir instScope("mclaunch-unzip-shared");
  const fs::path& inst = instScope.path;
  // A single 64 MiB file would fit both limits; the stream counted 32 times comes to 2 GiB,
  // against a budget of 512 MiB.
  ASSERT_TRUE(zb::WriteZip(inst / "bomb.jar", {zb::Zeros("a.so", uint64_t{64} << 20)}));
  ASSERT_TRUE(zb::ShareFirstEntry(inst / "bomb.jar", 32));
  ASSERT_LT(fs::file_size(inst / "bomb.jar"), 1u << 20);
  auto st = ExtractNatives(inst.string(), (inst / "natives").string(), natives({"bomb.jar"}));
  ASSERT_FALSE(st);
  // The "zip " after the prefix shows that the archive reader refused it, not the byte budget,
  // whose message reads differently.
  EXPECT_TRUE(st.error().What().starts_with("natives bomb.jar: zip ")) << st.error().What();
  EXPECT_FALSE(fs::exists(inst / "natives" / "a.so"));
}

TEST(ExtractNatives, ArchiveAndFolderFailures) {
  const TempDir instScope("mclaunch-unzip-fail");
  const fs::path& inst = instScope.path;
  const std::string out = (inst / "natives").string();

  // Paths that leave the instance folder, or are absolute, fail before an archive is opened, so
  // these two messages carry no "natives" prefix.
  auto unsafe = ExtractNatives(inst.string(), out, natives({"../n.jar"}));
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().What(), "выход за каталог сборки запрещён");

  auto absolute = ExtractNatives(inst.string(), out, natives({"/tmp/n.jar"}));
  ASSERT_FALSE(absolute);
  EXPECT_EQ(absolute.error().What(), "абсолютный путь запрещён");

  auto missing = ExtractNatives(inst.string(), out, natives({"libs/missing.jar"}));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().What().starts_with("natives libs/missing.jar: "))
      << missing.error().What();
  // Wrapping the error with the archive's path must keep its kind, so callers can still tell a
  // missing file from a damaged one.
  EXPECT_TRUE(missing.error().Is(Errc::NotFound));

  WriteAll(inst / "bad.jar", "not a zip at all");
  auto bad = ExtractNatives(inst.string(), out, natives({"bad.jar"}));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().What().starts_with("natives bad.jar: ")) << bad.error().What();

  // Damaged data fails the entry's integrity check.
  const std::string payload = "native library bytes that will be damaged";
  // Stored without compression, so the payload appears byte for byte in the archive and can be
  // found and altered there.
  ASSERT_TRUE(zb::WriteZip(inst / "crc.jar", {{.name = "lib.so", .data = payload, .store = true}}));
  std::string bytes = ReadAll(inst / "crc.jar");
  size_t at = bytes.find(payload);
  ASSERT_NE(at, std::string::npos);
  // Flipping one bit keeps the length and the zip structure intact, which leaves the checksum as
  // the only thing to notice the damage.
  bytes[at] ^= 1;
  WriteAll(inst / "crc.jar", bytes);
  auto crc = ExtractNatives(inst.string(), out, natives({"crc.jar"}));
  ASSERT_FALSE(crc);
  EXPECT_TRUE(crc.error().What().starts_with("natives crc.jar: ")) << crc.error().What();

  // A regular file stands where a parent folder is needed, so creating the destination fails
  // before the manifest is looked at. That n.jar does not exist therefore plays no part, and the
  // error has no archive prefix.
  WriteAll(inst / "file", "x");
  auto blocked =
      ExtractNatives(inst.string(), (inst / "file" / "natives").string(), natives({"n.jar"}));
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().What().starts_with("natives"));
}

}  // namespace
}  // namespace orvanta::mclaunch
