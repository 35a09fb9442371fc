/*
 * Writes archives with WriteZip, then opens them again with plain libzip calls and compares names,
 * Unix attributes, sizes and content with what was asked for. A second test checks the error text
 * for a path whose folder does not exist.
 */
#include "testing/zipbuilder/zipbuilder.hpp"

#include "base/files.hpp"

#include "testing/support/support.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <string>

namespace orvanta::testing {
namespace {

namespace fs = std::filesystem;

struct Read {
  std::string name{};
  uint32_t attrs = 0;
  uint64_t size = 0;
  uint64_t compressed = 0;
  std::string data{};
};

// Gives an empty list when the archive cannot be opened, so callers must check the count before
// indexing.
std::vector<Read> readBack(const fs::path& path) {
  std::vector<Read> out;
  int err = 0;
  zip_t* za = zip_open(files::FromPath(path).c_str(), ZIP_RDONLY, &err);
  if (za == nullptr) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    // The raw flag returns names as stored, without converting their encoding.
    zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st);
    Read r{.name = st.name, .size = st.size, .compressed = st.comp_size};
    zip_uint8_t opsys = 0;
    zip_file_get_external_attributes(za, i, 0, &opsys, &r.attrs);
    // Only entries under 1 MiB are read into memory; a larger one keeps its size but has empty
    // data.
    if (st.size < (1 << 20)) {
      r.data.resize(st.size);
      zip_file_t* f = zip_fopen_index(za, i, 0);
      zip_fread(f, r.data.data(), st.size);
      zip_fclose(f);
    }
    out.push_back(r);
  }
  zip_discard(za);
  return out;
}

TEST(ZipBuilder, WritesNamesModesLinksAndStreamedZeros) {
  const TempDir dir("zipbuilder");
  fs::path zip = dir.path / "a.zip";
  constexpr uint64_t big = 300ull << 20;
  ASSERT_TRUE(WriteZip(
      zip, {File("bin/java", "#!", 0755), Dir("lib"), File("../x", "up"), File("/abs", "root"),
            File("a\\..\\..\\x", "bs"), Symlink("link", "/etc/passwd"), Zeros("big.bin", big)}));
  std::vector<Read> got = readBack(zip);
  ASSERT_EQ(got.size(), 7u);
  struct Want {
    std::string name;
    uint32_t type;
    uint32_t mode;
    std::string data;
  };
  // Holds the first six entries in the order written; the seventh, big.bin, is checked by size
  // alone. "lib" is expected as "lib/" because libzip adds the slash.
  std::vector<Want> want = {
      {"bin/java", kUnixFile, 0755, "#!"},     {"lib/", kUnixDir, 0755, ""},
      {"../x", kUnixFile, 0644, "up"},         {"/abs", kUnixFile, 0644, "root"},
      {"a\\..\\..\\x", kUnixFile, 0644, "bs"}, {"link", kUnixSymlink, 0777, "/etc/passwd"}};
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ((got[i].attrs >> 16) & kUnixTypeMask, want[i].type);
    EXPECT_EQ((got[i].attrs >> 16) & 07777, want[i].mode);
    EXPECT_EQ(got[i].data, want[i].data);
  }
  EXPECT_EQ(got[6].size, big);
  // Deflate shrinks at best about 1030 to 1, so 300 MiB of zeros needs roughly 300 KB, well under
  // this 2 MiB bound.
  EXPECT_LT(got[6].compressed, 2u << 20);
  EXPECT_LT(fs::file_size(zip), 2u << 20);
}

TEST(ZipBuilder, UnwritableTargetFails) {
  Status s = WriteZip("/nonexistent-folder/x.zip", {File("a", "b")});
  ASSERT_FALSE(s);
  // libzip on Windows already refuses to open it; elsewhere the write fails.
  EXPECT_TRUE(s.error().What().starts_with("zip write /nonexistent-folder/x.zip: ") ||
              s.error().What().starts_with("zip open /nonexistent-folder/x.zip: "))
      << s.error().What();
}

}  // namespace
}  // namespace orvanta::testing
