/*
 * Tests the archive reader on small zip files built in a temporary folder: the flags of listed
 * entries, streaming reads, extraction under a size cap, and the errors for damaged, foreign or
 * missing files. Most tests share one sample archive and address its entries by position, so the
 * order in which writeSample adds them matters.
 */
#include "base/zip.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <string>

#include "base/files.hpp"
#include "testing/support/support.hpp"
#include "testing/zipbuilder/zipbuilder.hpp"

namespace orvanta::zip {
namespace {

namespace fs = std::filesystem;

namespace zb = orvanta::testing;
using orvanta::testing::ReadAll;
using orvanta::testing::TempDir;
using orvanta::testing::WriteAll;

// A stored file, a directory, an executable and a symlink.
Status writeSample(const fs::path& p, const std::string& content) {
  // The text is stored uncompressed so that its bytes appear as they are in the file, which the
  // CRC test needs to find and change them.
  return zb::WriteZip(p, {{.name = "data.txt", .data = content, .store = true},
                          zb::Dir("bin/"),
                          zb::File("bin/java", "#!/bin/sh\n", 0755),
                          zb::Symlink("link", "/etc/passwd")});
}

TEST(Zip, ListsEntriesWithFlagsAndReadsThem) {
  TempDir t;
  fs::path p = t.path / "a.zip";
  ASSERT_TRUE(writeSample(p, "hello zip"));
  auto a = Archive::Open(p);
  ASSERT_TRUE(a) << a.error().What();
  const auto& e = a->Entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].name, "data.txt");
  EXPECT_EQ(e[0].size, 9u);
  EXPECT_EQ(e[1].name, "bin/");
  EXPECT_TRUE(e[1].isDir);
  EXPECT_EQ(e[2].mode, 0755u);
  EXPECT_FALSE(e[2].isSymlink);
  EXPECT_TRUE(e[3].isSymlink);
  std::string got;
  ASSERT_TRUE(a->Read(e[0], [&](std::string_view b) -> Status {
    got += b;
    return {};
  }));
  EXPECT_EQ(got, "hello zip");
}

TEST(Zip, WindowsFolderAttributeMarksAFolder) {
  TempDir t;
  fs::path p = t.path / "w.zip";
  int err = 0;
  zip_t* z = zip_open(files::FromPath(p).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  zip_source_t* src = zip_source_buffer(z, "", 0, 0);
  // The name ends in '\', not '/', so only the attribute set below can mark this entry as a
  // folder.
  zip_int64_t i = zip_file_add(z, "natives\\", src, 0);
  zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_DOS, 0x10);
  src = zip_source_buffer(z, "x", 1, 0);
  i = zip_file_add(z, "natives\\a.dll", src, 0);
  zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_DOS, 0x20);
  // The entry data is read only on close, so the buffers must live until then; string literals do.
  ASSERT_EQ(zip_close(z), 0);
  auto a = Archive::Open(p);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->Entries().size(), 2u);
  EXPECT_TRUE(a->Entries()[0].isDir);
  EXPECT_FALSE(a->Entries()[1].isDir);
  // The attributes come from DOS, so there are no Unix permission bits to report.
  EXPECT_EQ(a->Entries()[1].mode, 0u);
}

TEST(Zip, ExtractWritesANewFileAndStopsPastItsCap) {
  TempDir t;
  fs::path p = t.path / "a.zip";
  ASSERT_TRUE(writeSample(p, "hello zip"));
  auto a = Archive::Open(p);
  ASSERT_TRUE(a);
  const Entry& data = a->Entries()[0];
  // A link at the target is replaced, never written through.
  WriteAll(t.path / "victim", "keep");
  fs::create_symlink(t.path / "victim", t.path / "out");
  // The cap equals the content's 9 bytes; only going past it fails.
  auto n = a->Extract(data, t.path / "out", 9, Error("too large"));
  ASSERT_TRUE(n) << n.error().What();
  EXPECT_EQ(*n, 9u);
  EXPECT_EQ(ReadAll(t.path / "out"), "hello zip");
  EXPECT_FALSE(fs::is_symlink(t.path / "out"));
  EXPECT_EQ(ReadAll(t.path / "victim"), "keep");
  EXPECT_EQ(zb::FileMode(t.path / "out"), 0644u);
  // With a cap of 8 the 9 bytes already exceed it, and the caller's own error must come back
  // unchanged.
  auto over = a->Extract(data, t.path / "small", 8, Error("too large"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().What(), "too large");
  // Extract doesn't create parent folders, so opening the target fails.
  auto missing = a->Extract(data, t.path / "no-such-folder" / "x", 100, Error("too large"));
  ASSERT_FALSE(missing);
}

TEST(Zip, DamagedCrcFailsOnRead) {
  TempDir t;
  fs::path p = t.path / "a.zip";
  ASSERT_TRUE(writeSample(p, "hello zip"));
  // Flip one byte of the stored content; sizes stay, the CRC no longer fits.
  std::string bytes = ReadAll(p);
  auto pos = bytes.find("hello zip");
  ASSERT_NE(pos, std::string::npos);
  // The CRC recorded in both headers stays the same, so they still agree and Open succeeds; the
  // damage shows only once the content is read.
  bytes[pos] = 'j';
  WriteAll(p, bytes);
  auto a = Archive::Open(p);
  ASSERT_TRUE(a);
  // The sink accepts every block, so a failure can only come from the read itself.
  auto st = a->Read(a->Entries()[0], [](std::string_view) -> Status { return {}; });
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().What().find("CRC"), std::string::npos) << st.error().What();
}

TEST(Zip, NotAZipAndMissingFileFail) {
  TempDir t;
  ASSERT_TRUE(files::WriteAtomic(t.path / "x.zip", "not a zip at all"));
  EXPECT_FALSE(Archive::Open(t.path / "x.zip"));
  auto missing = Archive::Open(t.path / "none.zip");
  ASSERT_FALSE(missing);
  // Callers can tell a missing archive from a broken one by this code.
  EXPECT_TRUE(missing.error().Is(Errc::NotFound));
}

}  // namespace
}  // namespace orvanta::zip
