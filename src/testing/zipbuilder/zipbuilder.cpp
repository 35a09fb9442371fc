/*
 * Builds zip archives from a list of entries through libzip, and can patch a finished archive so
 * that several directory records share one entry's data. File, Dir, Symlink and Zeros only fill in
 * a ZipEntry; WriteZip adds each one to the archive and sets its Unix type, mode and compression.
 * libzip pulls the content in during zip_close, so the entries must live until then, and runs of
 * zeros come from a callback block by block. ShareFirstEntry edits raw bytes without libzip, so it
 * needs a file that is already complete.
 */
#include "testing/zipbuilder/zipbuilder.hpp"

#include "base/files.hpp"

#include <zip.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace orvanta::testing {

ZipEntry File(std::string name, std::string data, uint32_t mode) {
  return ZipEntry{
      .name = std::move(name), .kind = ZipKind::File, .data = std::move(data), .mode = mode};
}

ZipEntry Dir(std::string name, uint32_t mode) {
  return ZipEntry{.name = std::move(name), .kind = ZipKind::Dir, .mode = mode};
}

// The target travels as the entry's content, as Unix zips keep a link; the type bits set in
// WriteZip make it one.
ZipEntry Symlink(std::string name, std::string target) {
  return ZipEntry{
      .name = std::move(name), .kind = ZipKind::Symlink, .data = std::move(target), .mode = 0777};
}

ZipEntry Zeros(std::string name, uint64_t size, uint32_t mode) {
  return ZipEntry{.name = std::move(name), .kind = ZipKind::Zeros, .mode = mode, .zeros = size};
}

namespace {

// Must come from new: once zip_source_function succeeds, libzip holds it and the FREE command
// deletes it.
struct ZeroSource {
  uint64_t size = 0;
  uint64_t pos = 0;
  zip_error_t error{};
};

zip_int64_t zeroCallback(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* src = static_cast<ZeroSource*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      src->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      // With size 10, pos 8 and len 8192 this gives 2 bytes; the next read gives 0, which libzip
      // takes as the end.
      uint64_t n = std::min<uint64_t>(len, src->size - src->pos);
      std::memset(data, 0, n);
      src->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = src->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&src->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&src->error);
      delete src;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

Error zipError(std::string_view what, const std::string& name, zip_t* za) {
  return Error("zip " + std::string(what) + " " + name + ": " + zip_strerror(za));
}

zip_source_t* sourceFor(zip_t* za, const ZipEntry& e) {
  if (e.kind == ZipKind::Zeros) {
    auto* state = new ZeroSource{.size = e.zeros};
    zip_error_init(&state->error);
    zip_source_t* src = zip_source_function(za, zeroCallback, state);
    // Without a source no FREE command will come, so the state is deleted here.
    if (src == nullptr) delete state;
    return src;
  }
  // The entries outlive zip_close, which is when libzip reads the buffers.
  return zip_source_buffer(za, e.data.data(), e.data.size(), 0);
}

}  // namespace

Status WriteZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(files::FromPath(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    Error e("zip open " + path.string() + ": " + zip_error_strerror(&ze));
    zip_error_fini(&ze);
    return Fail(e);
  }
  auto fail = [&](std::string_view what, const std::string& name) {
    // The message belongs to the archive, so it is copied before zip_discard frees that.
    Error e = zipError(what, name, za);
    zip_discard(za);
    return Fail(e);
  };
  for (const ZipEntry& e : entries) {
    zip_int64_t idx = -1;
    uint32_t type = 0;
    if (e.kind == ZipKind::Dir) {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      type = kUnixDir;
    } else {
      zip_source_t* src = sourceFor(za, e);
      if (src == nullptr) return fail("source", e.name);
      // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing.
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      // A successful add hands the source to the archive; after a failed one it is still the
      // caller's to free.
      if (idx < 0) zip_source_free(src);
      type = e.kind == ZipKind::Symlink ? kUnixSymlink : kUnixFile;
    }
    if (idx < 0) return fail("add", e.name);
    // Type and mode go in the high half: 0100755 is 0x81ED, giving 0x81ED0000.
    uint32_t attrs = (type | (e.mode & 07777)) << 16;
    if (zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, attrs) < 0) {
      return fail("attributes", e.name);
    }
    if (e.kind != ZipKind::Dir) {
      int method = e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
      if (zip_set_file_compression(za, idx, method, e.store ? 0 : 1) < 0) {
        return fail("compression", e.name);
      }
    }
  }
  // A failed zip_close leaves the archive open, so fail can still read its message and discard it.
  if (zip_close(za) < 0) return fail("write", path.string());
  return {};
}

namespace {

// Zip numbers are little-endian, so the highest byte is taken first: 50 4b 01 02 reads as
// 0x02014b50.
uint32_t get(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

void put(std::string& b, size_t at, int bytes, uint32_t v) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

Status ShareFirstEntry(const std::filesystem::path& path, int copies) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (!in && !in.eof()) return Fail("read " + path.string());
  }
  const size_t eocd = bytes.rfind(std::string("PK\5\6", 4));
  if (eocd == std::string::npos || eocd + 22 > bytes.size()) return Fail("no end record");
  const size_t cdir = get(bytes, eocd + 16, 4);
  if (cdir + 46 > eocd || get(bytes, cdir, 4) != 0x02014b50) return Fail("no central directory");
  const size_t nameLen = get(bytes, cdir + 28, 2);
  // A directory record is 46 fixed bytes, then name, extra field and comment, whose lengths sit at
  // 28, 30 and 32.
  const size_t entryLen = 46 + nameLen + get(bytes, cdir + 30, 2) + get(bytes, cdir + 32, 2);
  const std::string first = bytes.substr(cdir, entryLen);
  const std::string name = first.substr(46, nameLen);
  std::string dir;
  for (int i = 0; i < copies; ++i) {
    std::string entry = first;
    // Copy 0 keeps the name and later ones get ".1", ".2" and so on. The local header offset in
    // the record is untouched, which is what makes the copies share data.
    const std::string copyName = i == 0 ? name : name + "." + std::to_string(i);
    entry.replace(46, nameLen, copyName);
    put(entry, 28, 2, static_cast<uint32_t>(copyName.size()));
    dir += entry;
  }
  std::string end = bytes.substr(eocd, 22);
  // Both entry counts are 16 bits wide, so copies must stay within 65535. The directory's offset
  // needs no change, as it still starts at cdir.
  put(end, 8, 2, static_cast<uint32_t>(copies));
  put(end, 10, 2, static_cast<uint32_t>(copies));
  put(end, 12, 4, static_cast<uint32_t>(dir.size()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes.substr(0, cdir) << dir << end;
  // Closing flushes the buffer, so a late write error shows in the check below.
  out.close();
  if (!out) return Fail("write " + path.string());
  return {};
}

}  // namespace orvanta::testing
