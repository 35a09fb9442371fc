// The plain baseline of bench/compare: what libcurl and OpenSSL do on this
// machine for the two jobs of file sync, with nothing of the launcher's.
//
//   sync_probe verify ROOT LIST THREADS
//       for each file: stat its size, then SHA-256 it (1 MiB reads)
//   sync_probe download ROOT LIST THREADS
//       one reused libcurl handle per thread ("Authorization: Bearer" header),
//       each file streamed into ROOT/path.part while it is hashed, then its
//       size and digest checked and the file renamed into place
//
// LIST holds "path<TAB>size<TAB>sha256<TAB>url" lines (sync_bench --make
// writes one). The threads take files from one queue, largest first. No
// retries, no resume, no path checks: a measuring stick, not a launcher.
// Exit status 0 only when every file verified or downloaded correctly.
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tsv_list.hpp"

namespace {

struct Entry {
  std::string path;
  long long size = 0;
  std::string sha256;
  std::string url;
};

std::string hex(const unsigned char* d, unsigned n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += kDigits[d[i] >> 4];
    s += kDigits[d[i] & 15];
  }
  return s;
}

std::string finish(EVP_MD_CTX* ctx) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx, d, &n);
  return hex(d, n);
}

void makeParents(const std::string& file) {
  for (size_t p = file.find('/', 1); p != std::string::npos; p = file.find('/', p + 1)) {
    ::mkdir(file.substr(0, p).c_str(), 0755);
  }
}

bool verifyOne(const std::string& root, const Entry& e, EVP_MD_CTX* ctx, const EVP_MD* md,
               std::vector<unsigned char>& buf) {
  std::string f = root + "/" + e.path;
  struct stat st {};
  if (::stat(f.c_str(), &st) != 0 || st.st_size != e.size) return false;
  int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  EVP_DigestInit_ex(ctx, md, nullptr);
  ssize_t r = 0;
  while ((r = ::read(fd, buf.data(), buf.size())) > 0) {
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(r));
  }
  ::close(fd);
  return r == 0 && finish(ctx) == e.sha256;
}

struct Sink {
  int fd = -1;
  EVP_MD_CTX* ctx = nullptr;
  long long got = 0;
  bool failed = false;
};

size_t onData(char* p, size_t size, size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  size_t n = size * count;
  EVP_DigestUpdate(s->ctx, p, n);
  for (size_t off = 0; off < n;) {
    ssize_t w = ::write(s->fd, p + off, n - off);
    if (w <= 0) {
      s->failed = true;
      return 0;
    }
    off += static_cast<size_t>(w);
  }
  s->got += static_cast<long long>(n);
  return n;
}

bool downloadOne(const std::string& root, const Entry& e, CURL* curl, EVP_MD_CTX* ctx,
                 const EVP_MD* md) {
  std::string target = root + "/" + e.path, part = target + ".part";
  makeParents(part);
  Sink s{.fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), .ctx = ctx};
  if (s.fd < 0) return false;
  EVP_DigestInit_ex(ctx, md, nullptr);
  curl_easy_setopt(curl, CURLOPT_URL, e.url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &s);
  CURLcode rc = curl_easy_perform(curl);
  ::close(s.fd);
  return rc == CURLE_OK && !s.failed && s.got == e.size && finish(ctx) == e.sha256 &&
         ::rename(part.c_str(), target.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s verify|download ROOT LIST THREADS\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1], root = argv[2];
  const int threads = std::max(1, std::atoi(argv[4]));
  if (mode != "verify" && mode != "download") {
    std::fprintf(stderr, "verify or download\n");
    return 2;
  }
  std::vector<Entry> list = orvanta::bench::ReadTsvList<Entry>(
      argv[3], [](std::string path, long long size, std::string sha256, std::string url) {
        return Entry{std::move(path), size, std::move(sha256), std::move(url)};
      });
  if (list.empty()) {
    std::fprintf(stderr, "%s: no files listed\n", argv[3]);
    return 2;
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const Entry& a, const Entry& b) { return a.size > b.size; });

  curl_global_init(CURL_GLOBAL_DEFAULT);
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::atomic<size_t> next{0};
  std::atomic<int> bad{0};
  auto start = std::chrono::steady_clock::now();
  auto worker = [&] {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::vector<unsigned char> buf(1 << 20);
    CURL* curl = nullptr;
    curl_slist* header = nullptr;
    if (mode == "download") {
      curl = curl_easy_init();
      header = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
      curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L << 10);
      curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    }
    for (size_t i; (i = next.fetch_add(1)) < list.size();) {
      bool ok = mode == "verify" ? verifyOne(root, list[i], ctx, md, buf)
                                 : downloadOne(root, list[i], curl, ctx, md);
      if (!ok) {
        ++bad;
        std::fprintf(stderr, "BAD %s\n", list[i].path.c_str());
      }
    }
    if (curl != nullptr) {
      curl_slist_free_all(header);
      curl_easy_cleanup(curl);
    }
    EVP_MD_CTX_free(ctx);
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%s: %zu files, %d bad, %.3f s, %d threads\n", mode.c_str(), list.size(),
               bad.load(), s, threads);
  EVP_MD_free(md);
  curl_global_cleanup();
  return bad.load() == 0 ? 0 : 1;
}
