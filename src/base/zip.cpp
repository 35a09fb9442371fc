#include "base/zip.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/files.hpp"

namespace orvanta::zip {

struct Archive::Impl {
  ::zip_t* za = nullptr;
  std::filesystem::path path;
  std::vector<Entry> entries;
  ~Impl() {
    if (za != nullptr) ::zip_discard(za);
  }
};

namespace {

Error zipError(const std::filesystem::path& path, ::zip_error_t* err) {
  return Error("zip " + files::FromPath(path) + ": " + ::zip_error_strerror(err));
}

// File types in the Unix mode of an entry's external attributes; spelled
// out because Windows headers have no S_ISLNK.
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeSymlink = 0120000;
constexpr uint32_t kTypeDir = 0040000;

}  // namespace

Result<Archive> Archive::Open(const std::filesystem::path& path) {
  int code = 0;
  // libzip takes UTF-8 names on every platform. The consistency check
  // refuses archives whose entries disagree with their local headers, such
  // as entries that share one compressed stream.
  ::zip_t* za = ::zip_open(files::FromPath(path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (za == nullptr) {
    ::zip_error_t err;
    ::zip_error_init_with_code(&err, code);
    // libzip's Windows file source reports a missing file as one it could
    // not open, and one in a missing folder as a read error.
    std::error_code ec;
    const bool missing = code == ZIP_ER_NOENT || ((code == ZIP_ER_OPEN || code == ZIP_ER_READ) &&
                                                  !std::filesystem::exists(path, ec) && !ec);
    Error e = missing ? Error("zip " + files::FromPath(path) + ": " + ::zip_error_strerror(&err),
                              Errc::NotFound)
                      : zipError(path, &err);
    ::zip_error_fini(&err);
    return Fail(std::move(e));
  }
  auto impl = std::make_shared<Impl>();
  impl->za = za;
  impl->path = path;
  zip_int64_t n = ::zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    ::zip_stat_init(&st);
    if (::zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) {
      return Fail(zipError(path, ::zip_get_error(za)));
    }
    Entry e;
    e.index = i;
    e.name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.isDir = !e.name.empty() && e.name.back() == '/';
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (::zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr) ==
            0 &&
        opsys == ZIP_OPSYS_UNIX && (attr >> 16) != 0) {
      const uint32_t mode = attr >> 16;
      e.isSymlink = (mode & kTypeMask) == kTypeSymlink;
      if ((mode & kTypeMask) == kTypeDir) e.isDir = true;
      e.mode = mode & 07777;
    } else if ((attr & 0x10) != 0) {
      e.isDir = true;  // the MS-DOS folder attribute of Windows-made archives
    }
    impl->entries.push_back(std::move(e));
  }
  Archive a;
  a.impl_ = std::move(impl);
  return a;
}

const std::vector<Entry>& Archive::Entries() const { return impl_->entries; }

Status Archive::Read(const Entry& entry,
                     const std::function<Status(std::string_view)>& sink) const {
  ::zip_file_t* f = ::zip_fopen_index(impl_->za, static_cast<zip_uint64_t>(entry.index), 0);
  if (f == nullptr) {
    return Fail(Error(entry.name + ": " + ::zip_error_strerror(::zip_get_error(impl_->za))));
  }
  std::vector<char> buf(size_t{256} << 10);
  Status result;
  for (;;) {
    zip_int64_t n = ::zip_fread(f, buf.data(), buf.size());
    if (n < 0) {
      result = Fail(Error(entry.name + ": " + ::zip_error_strerror(::zip_file_get_error(f))));
      break;
    }
    if (n == 0) break;
    if (auto st = sink(std::string_view(buf.data(), static_cast<size_t>(n))); !st) {
      result = st;
      break;
    }
  }
  ::zip_fclose(f);
  return result;
}

Result<uint64_t> Archive::Extract(const Entry& entry, const std::filesystem::path& target,
                                  uint64_t maxBytes, const Error& tooLarge) const {
  std::error_code ec;
  std::filesystem::remove(target, ec);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return Fail(files::FromErrno("open", target, errno != 0 ? errno : EIO));
  std::filesystem::permissions(target, std::filesystem::perms(0644), ec);
  uint64_t written = 0;
  auto copied = Read(entry, [&](std::string_view block) -> Status {
    // Counted as it arrives: an archive may understate an entry's size.
    written += block.size();
    if (written > maxBytes) return Fail(tooLarge);
    errno = 0;
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    if (!out) return Fail(files::FromErrno("write", target, errno != 0 ? errno : EIO));
    return {};
  });
  errno = 0;
  out.close();
  int closeErr = out ? 0 : (errno != 0 ? errno : EIO);
  if (!copied) return Fail(copied.error());
  if (closeErr != 0) return Fail(files::FromErrno("close", target, closeErr));
  return written;
}

}  // namespace orvanta::zip
