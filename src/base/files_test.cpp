/*
 * Exercises the file helpers against a real disk, each test in a temporary folder of its own. The
 * tests cover making folders, replacing files whole, reading in bounded blocks, refusing what is
 * not a regular file, and removing trees and stale temporaries. Most set up their files through
 * WriteAtomic, so a fault there can show up in tests about reading. Checks on permission bits and
 * links run only where the platform offers them.
 */
#include "base/files.hpp"

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "testing/support/support.hpp"

namespace orvanta::files {
namespace {

using orvanta::testing::FileMode;
using orvanta::testing::ReadAll;
using orvanta::testing::TempDir;
using orvanta::testing::WriteAll;

TEST(Files, MakeDirsCreatesParentsWith0755AndRefusesAFileInTheWay) {
  TempDir t;
  ASSERT_TRUE(MakeDirs(t.path / "a/b/c"));
  if (orvanta::testing::kModeBits) {
    // MakeDirs on Linux passes 0755 to mkdir, which the umask can narrow, so this expects a umask
    // that leaves those bits alone, such as 022.
    EXPECT_EQ(FileMode(t.path / "a"), 0755u);
  }
  if (orvanta::testing::kModeBits) {
    EXPECT_EQ(FileMode(t.path / "a/b/c"), 0755u);
  }
  ASSERT_TRUE(WriteAtomic(t.path / "f", "x"));
  // The obstacle is the parent, not the folder asked for, so the walk upwards has to notice it.
  auto st = MakeDirs(t.path / "f/sub");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().What().find("Not a directory"), std::string::npos);
}

TEST(Files, WriteAtomicReplacesWholeFileWithMode0600) {
  TempDir t;
  fs::path p = t.path / "dir/launcher.json";
  // The first text is longer than the second, so writing over it in place would leave a tail
  // behind and fail the comparison.
  ASSERT_TRUE(WriteAtomic(p, "first version, longer"));
  ASSERT_TRUE(WriteAtomic(p, "second"));
  EXPECT_EQ(*ReadFile(p), "second");
  if (orvanta::testing::kModeBits) {
    // No mode was passed, so this checks the default one.
    EXPECT_EQ(FileMode(p), 0600u);
  }
  // Nothing but the target is left in the folder.
  int count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path / "dir")) ++count;
  EXPECT_EQ(count, 1);
  // A folder where the file should go fails and leaves the folder alone.
  fs::create_directory(t.path / "taken");
  // The temporary is written in full first; it is the final rename onto a folder that fails.
  EXPECT_FALSE(WriteAtomic(t.path / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(t.path / "taken"));
}

TEST(Files, ReadFileMissingIsNotFound) {
  TempDir t;
  auto r = ReadFile(t.path / "none");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(Errc::NotFound));
  ASSERT_TRUE(WriteAtomic(t.path / "big", std::string(100, 'x')));
  // One byte below the size of 100 is already too small a limit, and the result is an error, not a
  // shortened text.
  EXPECT_FALSE(ReadFile(t.path / "big", 99));
}

TEST(Files, ReadBlocksHandsOverBoundedBlocksAndStopsOnASinkError) {
  TempDir t;
  // Twenty bytes in all, with distinct digits in the second half so that lost or swapped blocks
  // would show.
  std::string data(10, 'x');
  data += "0123456789";
  ASSERT_TRUE(WriteAtomic(t.path / "f", data));
  std::vector<size_t> sizes;
  std::string got;
  ASSERT_TRUE(ReadBlocks(t.path / "f", 7, [&](std::string_view b) -> Status {
    sizes.push_back(b.size());
    got += b;
    return {};
  }));
  EXPECT_EQ(got, data);
  // 20 bytes through a 7-byte buffer: two full blocks and the 6 left over. End of file brings no
  // empty block.
  EXPECT_EQ(sizes, (std::vector<size_t>{7, 7, 6}));

  int calls = 0;
  auto st = ReadBlocks(t.path / "f", 7, [&](std::string_view) -> Status {
    ++calls;
    return Fail("enough");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "enough");
  // Two more blocks were waiting, but the first error stops the reading.
  EXPECT_EQ(calls, 1);

  auto missing = ReadBlocks(t.path / "none", 7, [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(Errc::NotFound));
  // Only the start is compared, because the reason after it is the system's own text and differs
  // between platforms.
  EXPECT_TRUE(missing.error().What().starts_with("open " + (t.path / "none").string() + ": "))
      << missing.error().What();
  // A file of exactly the limit is still read whole.
  EXPECT_EQ(*ReadFile(t.path / "f", 20), data);
}

// The entry is judged by what was opened; only a regular file of an admitted
// size reaches the sink.
TEST(Files, ReadRegularFileReadsOnlyAnAdmittedRegularFile) {
  TempDir t;
  const std::string data = "0123456789abcdefghij";
  ASSERT_TRUE(WriteAtomic(t.path / "f", data));
  ASSERT_TRUE(MakeDirs(t.path / "folder"));
  // Smaller than the 20-byte file, so an admitted read needs several calls of the sink.
  std::vector<char> buffer(7);
  struct Case {
    const char* name;
    int64_t admitted;  // the size admit accepts
    bool read;
  } cases[] = {{"f", 20, true},
               {"f", 19, false},
               {"folder", -1, false},
               {"none", -1, false},
               {"none/inside", -1, false}};
  for (const auto& c : cases) {
    std::string got;
    // A value that no case admits and no file can have, so it still stands afterwards if admit was
    // never asked.
    int64_t offered = -2;
    auto r = ReadRegularFile(
        t.path / c.name, buffer,
        [&](int64_t size) {
          offered = size;
          return size == c.admitted;
        },
        [&](std::string_view b) -> Status {
          got += b;
          return {};
        });
    // Refused and missing entries are successes holding false; an error is kept for real failures.
    ASSERT_TRUE(r) << c.name << ": " << r.error().What();
    EXPECT_EQ(*r, c.read) << c.name;
    EXPECT_EQ(got, c.read ? data : "") << c.name;
    // Neither a folder nor nothing at all is offered as a size.
    EXPECT_EQ(offered, std::string_view(c.name) == "f" ? 20 : -2) << c.name;
  }
  // Once a file is admitted, a failing sink is an error and not a refusal.
  auto st = ReadRegularFile(
      t.path / "f", buffer, [](int64_t) { return true; },
      [](std::string_view) -> Status { return Fail("enough"); });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().What(), "enough");
}

TEST(Files, PathsRoundTripUtf8AndDigests) {
  TempDir t;
  // A Cyrillic name takes more than one byte a letter in UTF-8, so a conversion through a narrower
  // code page would spoil it.
  fs::path p = t.path / ToPath("моды.jar");
  ASSERT_TRUE(WriteAtomic(p, "abc"));
  EXPECT_EQ(FromPath(p.filename()), "моды.jar");
  // The published SHA-256 example for abc; the one below is the digest of no bytes at all.
  EXPECT_EQ(*digest::FileSha256(p),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest::Sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_TRUE(digest::FileSha256(t.path / "none").error().Is(Errc::NotFound));
}

TEST(Files, RemoveTreeRemovesEverythingBelowButNeverThroughALink) {
  TempDir t;
  const fs::path other = t.path / "other";
  WriteAll(other / "kept", "k");
  const fs::path root = t.path / "root";
  WriteAll(root / "a" / "b" / "c" / "file", "x");
  WriteAll(root / "top", "y");
  ASSERT_TRUE(MakeDirs(root / "empty"));
  // The link lies inside a subfolder, so the removal meets it while descending. Where the platform
  // refuses to create it, the result is false and the check on the link's target is skipped.
  const bool linked = orvanta::testing::MakeSymlink(other, root / "a" / "link", true);

  ASSERT_TRUE(RemoveTree(root));
  // symlink_status looks at the name itself, so even a dangling link left in its place would count
  // as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
  if (linked) {
    EXPECT_EQ(ReadAll(other / "kept"), "k") << "the link was followed";
  }

  // Nothing there is success, and a plain file goes as a folder does.
  EXPECT_TRUE(RemoveTree(root));
  WriteAll(t.path / "file", "z");
  ASSERT_TRUE(RemoveTree(t.path / "file"));
  EXPECT_FALSE(fs::exists(t.path / "file"));
}

// A writer killed mid-write leaves "<name>.tmp-*" behind; the next write of
// that file removes those old enough that no write can still be at work.
TEST(Files, WriteAtomicRemovesTheStaleTemporariesOfItsFile) {
  TempDir t;
  const fs::path target = t.path / "launcher.json";
  const fs::path dead = t.path / "launcher.json.tmp-dead000000";
  const fs::path busy = t.path / "launcher.json.tmp-busy000000";
  const fs::path other = t.path / "secrets.bin.tmp-dead000000";
  for (const auto& p : {dead, busy, other}) WriteAll(p, "left");
  // One minute past the limit, counted from a file just written, so the test depends on the file
  // system's clock alone.
  const auto past = fs::last_write_time(busy) - kStaleTemporary - std::chrono::minutes(1);
  fs::last_write_time(dead, past);
  // As old as the dead one, so only its name can spare it.
  fs::last_write_time(other, past);
  // The write that succeeds is what triggers the cleanup; nothing else in the test calls it.
  ASSERT_TRUE(WriteAtomic(target, "{}"));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(busy)) << "a write at work";
  EXPECT_TRUE(fs::exists(other)) << "another file's";
  EXPECT_EQ(orvanta::testing::ReadAll(target), "{}");
}

}  // namespace
}  // namespace orvanta::files
