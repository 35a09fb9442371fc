// Protection for the current user: AES-256-GCM under a random key that only
// this user can read, kept outside the launcher home so that a copied home
// folder does not carry it along. Another user's or machine's data fails the
// GCM tag check.
//
// Layout of a protected blob: one version byte, a 12-byte random nonce, the
// ciphertext (as long as the data), a 16-byte tag. The version byte is also
// the additional authenticated data.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>

#include "base/files.hpp"
#include "base/files_linux.hpp"
#include "base/random.hpp"
#include "store/internal.hpp"
#include "store/store.hpp"

namespace orvanta::store {

namespace {

namespace fs = std::filesystem;

constexpr unsigned char blobVersion = 1;
constexpr size_t keySize = 32;
constexpr size_t nonceSize = 12;
constexpr size_t tagSize = 16;

// Wipes the key from memory on every way out.
struct Key {
  std::array<unsigned char, keySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

Result<fs::path> keyPath() {
  auto dir = xdgDir("XDG_DATA_HOME", fs::path(".local") / "share");
  if (!dir) return dir;
  return *dir / "orvanta" / "user.key";
}

Status readAll(int fd, unsigned char* out, size_t size, const fs::path& path) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(files::FromErrno("read", path, errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // One more byte would mean the file is longer than a key.
  unsigned char extra = 0;
  if (got != size || ::read(fd, &extra, 1) != 0) {
    return Fail("user key " + files::FromPath(path) + " is damaged");
  }
  return {};
}

// Reads the key; NotFound when it does not exist yet.
Status readKey(const fs::path& path, Key& key) {
  files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(files::FromErrno("open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(files::FromErrno("stat", path, errno));
  if (!S_ISREG(st.st_mode)) {
    return Fail("user key " + files::FromPath(path) + " is not a regular file");
  }
  return readAll(fd.get(), key.bytes.data(), key.bytes.size(), path);
}

// `path` with a random suffix: a name of its own in the same folder.
Result<fs::path> besideName(const fs::path& path, std::string_view tag) {
  auto suffix = random::Hex(8);
  if (!suffix) return Fail("user key: no random source");
  fs::path named = path;
  named += std::string(tag) + *suffix;
  return named;
}

// Creates the key with fresh random bytes. The bytes go to a private
// temporary file that is then linked to the final name, so a concurrent
// reader never sees a half-written key and two launchers starting together
// agree on one key (the loser of the link reads the winner's).
Status createKey(const fs::path& path, Key& key) {
  if (auto st = files::MakeDirs(path.parent_path()); !st) return st;
  if (RAND_bytes(key.bytes.data(), static_cast<int>(key.bytes.size())) != 1) {
    return Fail("user key: no random source");
  }
  auto named = besideName(path, ".tmp-");
  if (!named) return Fail(named.error());
  const fs::path& tmp = *named;
  files::UniqueFd fd(
      ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return Fail(files::FromErrno("open", tmp, errno));
  Status r;
  size_t done = 0;
  while (r && done < key.bytes.size()) {
    ssize_t n = ::write(fd.get(), key.bytes.data() + done, key.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r = Fail(files::FromErrno("write", tmp, errno));
    } else {
      done += static_cast<size_t>(n);
    }
  }
  if (r && ::fsync(fd.get()) != 0) r = Fail(files::FromErrno("sync", tmp, errno));
  if (fd.reset() != 0 && r) r = Fail(files::FromErrno("close", tmp, errno));
  if (r && ::link(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    if (err == EEXIST) {
      r = readKey(path, key);
    } else {
      r = Fail(files::FromErrno("link", path, err));
    }
  }
  ::unlink(tmp.c_str());
  return r;
}

// A key that is there but cannot be used (a folder, a file of another
// length) would fail every protection from now on. It is moved aside, kept
// under another name rather than deleted, so that the next protection
// creates a fresh key; this one still fails, so that the caller can tell the
// player that nothing was saved.
Status setAside(const fs::path& path, const Error& why) {
  auto aside = besideName(path, ".damaged-");
  if (!aside) return Fail(aside.error());
  if (::rename(path.c_str(), aside->c_str()) != 0) {
    return Fail(why.What() +
                "; it could not be moved aside: " + files::FromErrno("rename", path, errno).What());
  }
  return Fail(why.What() + "; it was moved aside to " + files::FromPath(*aside) +
              ", a new key is made at the next save");
}

Status loadKey(Key& key, bool create) {
  auto path = keyPath();
  if (!path) return Fail(path.error());
  auto r = readKey(*path, key);
  if (r || !create) return r;
  if (r.error().Kind() == Errc::NotFound) return createKey(*path, key);
  // Only what can never be a key; a key that could not be read (access,
  // an I/O error) stays where it is.
  struct stat st {};
  if (::stat(path->c_str(), &st) == 0 &&
      (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(keySize))) {
    return setAside(*path, r.error());
  }
  return r;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx newCipher() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Result<std::string> protect(std::string_view data) {
  if (data.size() > (1u << 30)) return Fail("protect: the data is too large");
  Key key;
  if (auto st = loadKey(key, true); !st) return Fail(st.error());
  std::string out(1 + nonceSize + data.size() + tagSize, '\0');
  out[0] = static_cast<char>(blobVersion);
  unsigned char* nonce = bytes(out) + 1;
  unsigned char* cipher = nonce + nonceSize;
  unsigned char* tag = cipher + data.size();
  if (RAND_bytes(nonce, nonceSize) != 1) return Fail("protect: no random source");
  CipherCtx ctx = newCipher();
  int n = 0;
  bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, &blobVersion, 1) == 1 &&
      (data.empty() ||
       EVP_EncryptUpdate(ctx.get(), cipher, &n, bytes(data), static_cast<int>(data.size())) == 1) &&
      EVP_EncryptFinal_ex(ctx.get(), cipher + data.size(), &n) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag) == 1;
  if (!ok) return Fail("protect: encryption failed");
  return out;
}

Result<std::string> unprotect(std::string_view data) {
  if (data.size() < 1 + nonceSize + tagSize || data.size() > (1u << 30) + 1 + nonceSize + tagSize ||
      static_cast<unsigned char>(data[0]) != blobVersion) {
    return Fail("unprotect: the data is damaged or not protected by this launcher");
  }
  Key key;
  if (auto st = loadKey(key, false); !st) {
    if (st.error().Kind() == Errc::NotFound) {
      return Fail("unprotect: the data was protected for another user or machine");
    }
    return Fail(st.error());
  }
  const unsigned char* nonce = bytes(data) + 1;
  const unsigned char* cipher = nonce + nonceSize;
  size_t size = data.size() - 1 - nonceSize - tagSize;
  std::string tag(data.substr(data.size() - tagSize));
  std::string out(size, '\0');
  CipherCtx ctx = newCipher();
  int n = 0;
  bool ok = ctx &&
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, &blobVersion, 1) == 1 &&
            (size == 0 ||
             EVP_DecryptUpdate(ctx.get(), bytes(out), &n, cipher, static_cast<int>(size)) == 1);
  if (!ok) return Fail("unprotect: decryption failed");
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes(out) + size, &n) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return Fail("unprotect: the data was protected for another user or machine, or is damaged");
  }
  return out;
}

}  // namespace orvanta::store
