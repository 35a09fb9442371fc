#include "base/zip.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include "base/files.hpp"
#include "testing/support/support.hpp"

namespace orvanta::zip {
namespace {

namespace fs = std::filesystem;

using orvanta::testing::TempDir;

// Writes a zip with a stored file, a directory, an executable and a symlink.
void writeSample(const fs::path& p, const std::string& content) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  std::list<std::string> keep;  // libzip reads the buffers at zip_close
  auto add = [&](const char* name, const std::string& data, mode_t mode, bool store) {
    const std::string& held = keep.emplace_back(data);
    zip_source_t* s = zip_source_buffer(z, held.data(), held.size(), 0);
    zip_int64_t i = zip_file_add(z, name, s, ZIP_FL_ENC_UTF_8);
    if (store) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(mode) << 16);
  };
  add("data.txt", content, S_IFREG | 0644, true);
  zip_dir_add(z, "bin/", ZIP_FL_ENC_UTF_8);
  add("bin/java", "#!/bin/sh\n", S_IFREG | 0755, false);
  add("link", "/etc/passwd", S_IFLNK | 0777, true);
  ASSERT_EQ(zip_close(z), 0);
}

TEST(Zip, ListsEntriesWithFlagsAndReadsThem) {
  TempDir t;
  fs::path p = t.path / "a.zip";
  writeSample(p, "hello zip");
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
  zip_t* z = zip_open(p.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  zip_source_t* src = zip_source_buffer(z, "", 0, 0);
  zip_int64_t i = zip_file_add(z, "natives\\", src, 0);
  zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_DOS, 0x10);
  src = zip_source_buffer(z, "x", 1, 0);
  i = zip_file_add(z, "natives\\a.dll", src, 0);
  zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_DOS, 0x20);
  ASSERT_EQ(zip_close(z), 0);
  auto a = Archive::Open(p);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->Entries().size(), 2u);
  EXPECT_TRUE(a->Entries()[0].isDir);
  EXPECT_FALSE(a->Entries()[1].isDir);
  EXPECT_EQ(a->Entries()[1].mode, 0u);
}

TEST(Zip, DamagedCrcFailsOnRead) {
  TempDir t;
  fs::path p = t.path / "a.zip";
  writeSample(p, "hello zip");
  // Flip one byte of the stored content; sizes stay, the CRC no longer fits.
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), {});
  auto pos = all.find("hello zip");
  ASSERT_NE(pos, std::string::npos);
  f.seekp(static_cast<std::streamoff>(pos));
  f.put('j');
  f.close();
  auto a = Archive::Open(p);
  ASSERT_TRUE(a);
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
  EXPECT_TRUE(missing.error().Is(Errc::NotFound));
}

}  // namespace
}  // namespace orvanta::zip
