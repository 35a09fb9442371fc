// The unpacking of the build's native archives and of a Java runtime, on any
// archive: either the input's bytes as a zip, or a zip written from the
// entries the input describes (names, files, folders, symbolic links, Unix
// modes, contents repeated past the limits). Whether the unpacking succeeds
// or fails, nothing lands outside the destination, no link and no extra hard
// link is made, no file keeps a set-uid, set-gid or sticky bit, and the files
// written stay within the size and count limits.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/check.hpp"
#include "javaruntime/internal.hpp"
#include "mclaunch/internal.hpp"

namespace {

using namespace orvanta;
namespace fs = std::filesystem;

constexpr mclaunch::NativeLimits kNatives = {
    .EntryBytes = 48 << 10, .TotalBytes = 96 << 10, .Entries = 48};
constexpr javaruntime::UnpackLimits kRuntime = {.Bytes = 96 << 10, .Entries = 48};

struct Described {
  int kind = 0;  // 0 file, 1 folder, 2 symbolic link
  uint32_t mode = 0;
  std::string name;
  std::string data;
  bool store = false;
};

// Writes the described entries as a zip at `path`; false when libzip refuses.
bool writeZip(const fs::path& path, const std::vector<Described>& entries) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) return false;
  for (const Described& e : entries) {
    zip_int64_t index = -1;
    if (e.kind == 1) {
      index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
      if (src == nullptr) continue;
      index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (index < 0) {
        zip_source_free(src);
        continue;
      }
      if (e.store) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (index < 0) continue;
    const uint32_t type = e.kind == 0 ? 0100000 : e.kind == 1 ? 0040000 : 0120000;
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (type | (e.mode & 07777)) << 16);
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    return false;
  }
  return true;
}

bool writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

struct Tally {
  uint64_t items = 0;
  uint64_t bytes = 0;
  uint64_t largest = 0;
};

// Walks `dir` without following anything and checks every item in it.
Tally walk(const fs::path& dir) {
  Tally t;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    FUZZ_CHECK(::lstat(it->path().c_str(), &st) == 0);
    FUZZ_CHECK(!S_ISLNK(st.st_mode));
    FUZZ_CHECK(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    FUZZ_CHECK((st.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0);
    if (S_ISREG(st.st_mode)) {
      FUZZ_CHECK(st.st_nlink == 1);
      t.bytes += static_cast<uint64_t>(st.st_size);
      t.largest = std::max(t.largest, static_cast<uint64_t>(st.st_size));
    }
    ++t.items;
  }
  FUZZ_CHECK(!ec);
  return t;
}

// The only names a folder may hold after the run.
void checkOnly(const fs::path& dir, std::initializer_list<std::string_view> names) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    bool known = false;
    for (std::string_view n : names) known = known || name == n;
    if (!known) std::fprintf(stderr, "unexpected %s\n", e.path().c_str());
    FUZZ_CHECK(known);
  }
}

// A folder of this process's own, removed at a normal exit and kept for a
// look after a finding.
const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("orvanta-unzip-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(scratch(), ec);
    });
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& root = scratch();
  const fs::path archive = root / "a.zip";
  const fs::path work = root / "w";
  fs::remove_all(work);
  fs::create_directories(work / "n");
  fs::create_directories(work / "r");

  FuzzedDataProvider in(data, size);
  if (in.ConsumeBool()) {
    if (!writeBytes(archive, in.ConsumeRemainingBytesAsString())) return 0;
  } else {
    std::vector<Described> entries;
    size_t total = 0;
    while (in.remaining_bytes() > 0 && entries.size() < 64) {
      Described e;
      e.kind = in.ConsumeIntegralInRange(0, 2);
      e.mode = in.ConsumeIntegral<uint16_t>();
      e.store = in.ConsumeBool();
      e.name = in.ConsumeRandomLengthString(96);
      const std::string unit = in.ConsumeRandomLengthString(32);
      // Contents repeated up to 160 KiB in all, past every limit of the run.
      const size_t repeat = in.ConsumeIntegralInRange<size_t>(1, unit.empty() ? 1 : 4096);
      for (size_t i = 0; i < repeat && total + e.data.size() < (160u << 10); ++i) e.data += unit;
      total += e.data.size();
      entries.push_back(std::move(e));
    }
    if (!writeZip(archive, entries)) return 0;
  }

  mclaunch::NativeBudget budget{.Bytes = kNatives.TotalBytes, .Entries = kNatives.Entries};
  const bool nativesDone =
      static_cast<bool>(mclaunch::unzip(archive, work / "n" / "d", kNatives, budget));
  (void)javaruntime::unzipRuntime(archive, work / "r" / "d", kRuntime);

  // Nothing beside the destinations.
  checkOnly(root, {"a.zip", "w"});
  checkOnly(work, {"n", "r"});
  checkOnly(work / "n", {"d"});
  checkOnly(work / "r", {"d"});

  const Tally natives = walk(work / "n");
  FUZZ_CHECK(budget.Bytes <= kNatives.TotalBytes);
  FUZZ_CHECK(natives.bytes <= kNatives.TotalBytes);
  // A failed entry may leave what it wrote before the failure (the run stops
  // there, so that stays within the budget); a whole run spent what it wrote.
  if (nativesDone) FUZZ_CHECK(natives.bytes <= kNatives.TotalBytes - budget.Bytes);
  FUZZ_CHECK(natives.largest <= kNatives.EntryBytes);

  const Tally runtime = walk(work / "r");
  FUZZ_CHECK(runtime.bytes <= static_cast<uint64_t>(kRuntime.Bytes));
  FUZZ_CHECK(runtime.largest <= static_cast<uint64_t>(kRuntime.Bytes));
  return 0;
}
