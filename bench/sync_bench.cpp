// Synchronises a synthetic build from a local HTTP server into an empty
// folder, then verifies it in place, and prints seconds and MB/s per phase.
//
//   sync_bench [--files N] [--mb TOTAL] [--dir WORK] [--keep] [--workers N]
//   sync_bench --manifest LIST.json|LIST.tsv --dir INSTANCE --phase download|verify [--workers N]
//   sync_bench --make SITE --base URL [--files N] [--mb TOTAL]
//
// The second form syncs a list made by the third (entries with path, size,
// sha256 and url, as JSON or as the tab-separated lines sync_probe reads)
// from a server that is already running, for bench/compare:
// "download" empties INSTANCE first, "verify" checks what is there. It prints
// one line: phase, seconds, and the growth of resident memory during the run
// (peak minus what was resident before).
//
// The third writes a build for a server of one's own: SITE/files/<path>, the
// list SITE/manifest.json with URL/<path> as each file's address, and the same
// list as SITE/list.tsv ("path<TAB>size<TAB>sha256<TAB>url" lines). A SITE
// that already holds the build keeps it.
//
// The build mixes many small files, some medium ones and a few large ones,
// like a modded game build (defaults: 300 files, 600 MB). The server streams
// each file from disk, so it costs little next to the client it measures.
#include <fcntl.h>
#include <httplib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "allowurl/allowurl.hpp"
#include "base/digest.hpp"
#include "mcsync/sync.hpp"
#include "synthetic.hpp"
#include "tsv_list.hpp"

namespace fs = std::filesystem;
using namespace orvanta;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU seconds of this process (client and server threads together).
double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto tv = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
  return tv(ru.ru_utime) + tv(ru.ru_stime);
}

long peakRssMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Runs one phase over a list made by makeSite.
int listPhase(const fs::path& listFile, const fs::path& inst, const std::string& phase,
              int workers) {
  std::vector<manifest::File> list;
  auto add = [&](std::string path, int64_t size, std::string sha256, std::string url) {
    list.push_back({.path = std::move(path),
                    .size = size,
                    .sha256 = std::move(sha256),
                    .url = std::move(url),
                    .source = "orvanta"});
  };
  if (listFile.extension() == ".tsv") {
    // The list sync_probe reads, read as it reads it.
    list = bench::ReadTsvList<manifest::File>(
        listFile, [](std::string path, int64_t size, std::string sha256, std::string url) {
          return manifest::File{.path = std::move(path),
                                .size = size,
                                .sha256 = std::move(sha256),
                                .url = std::move(url),
                                .source = "orvanta"};
        });
  } else {
    std::ifstream in(listFile, std::ios::binary);
    auto doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
      std::fprintf(stderr, "%s: not a list of files\n", listFile.c_str());
      return 2;
    }
    for (const auto& e : doc) {
      add(e.at("path").get<std::string>(), e.at("size").get<int64_t>(),
          e.at("sha256").get<std::string>(), e.at("url").get<std::string>());
    }
  }
  if (list.empty()) {
    std::fprintf(stderr, "%s: not a list of files\n", listFile.c_str());
    return 2;
  }
  if (phase == "download") {
    fs::remove_all(inst);
  } else if (phase != "verify") {
    std::fprintf(stderr, "phase is download or verify\n");
    return 2;
  }
  const std::string& url = list.front().url;
  std::string base = url.substr(0, url.find('/', url.find("://") + 3));
  mcsync::Options opt;
  opt.Policy = allowurl::ForBase(base);
  opt.Header = {{"Authorization", {"Bearer bench-token"}}};
  opt.Workers = workers;
  int64_t reports = 0;
  opt.Progress = [&](const mcsync::Progress&) { ++reports; };

  // Writing 5 to clear_refs starts the peak (VmHWM) afresh.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  long before = statusKB("VmRSS");
  auto start = std::chrono::steady_clock::now();
  auto st = mcsync::Sync(Context::Background(), inst, list, opt);
  double s = seconds(start);
  long peak = statusKB("VmHWM");
  if (!st) {
    std::printf("%s FAILED: %s\n", phase.c_str(), st.error().What().c_str());
    return 1;
  }
  std::printf("%s %.3f s, rss growth %.1f MB, %zu files, %lld progress reports\n", phase.c_str(), s,
              (peak - before) / 1024.0, list.size(), static_cast<long long>(reports));
  return 0;
}

int makeSite(const fs::path& site, const std::string& base, int count, int64_t totalMB) {
  auto files = bench::MakeBuild(site / "files", site / "build.tsv", count, totalMB * 1000 * 1000);
  if (!files) {
    std::fprintf(stderr, "%s\n", files.error().What().c_str());
    return 1;
  }
  nlohmann::json list = nlohmann::json::array();
  std::string tsv;
  int64_t bytes = 0;
  for (const auto& f : *files) {
    std::string url = base + "/" + f.path;
    list.push_back({{"path", f.path}, {"size", f.size}, {"sha256", f.sha256}, {"url", url}});
    tsv += f.path + "\t" + std::to_string(f.size) + "\t" + f.sha256 + "\t" + url + "\n";
    bytes += f.size;
  }
  std::ofstream(site / "manifest.json") << list.dump(1) << "\n";
  std::ofstream(site / "list.tsv") << tsv;
  std::printf("build: %s/files, %zu files, %.1f MB\n", site.c_str(), files->size(), bytes / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 300;
  int64_t totalMB = 600;
  fs::path work;
  bool keep = false;
  int workers = 0;
  fs::path listFile;
  std::string listPhaseName;
  fs::path makeDir;
  std::string makeBase;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--manifest" && i + 1 < argc) {
      listFile = argv[++i];
    } else if (a == "--make" && i + 1 < argc) {
      makeDir = argv[++i];
    } else if (a == "--base" && i + 1 < argc) {
      makeBase = argv[++i];
    } else if (a == "--phase" && i + 1 < argc) {
      listPhaseName = argv[++i];
    } else if (a == "--workers" && i + 1 < argc) {
      workers = std::atoi(argv[++i]);
    } else if (a == "--files" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (a == "--mb" && i + 1 < argc) {
      totalMB = std::atoll(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      work = argv[++i];
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--files N] [--mb TOTAL] [--dir WORK] [--keep] [--workers N]\n"
                   "       %s --manifest LIST.json|LIST.tsv --dir INSTANCE --phase download|verify "
                   "[--workers N]\n"
                   "       %s --make SITE --base URL [--files N] [--mb TOTAL]\n",
                   argv[0], argv[0], argv[0]);
      return 2;
    }
  }
  if (!makeDir.empty()) {
    if (makeBase.empty() || count < 3 || totalMB < 1) {
      std::fprintf(stderr, "--make needs --base, at least 3 files and 1 MB\n");
      return 2;
    }
    return makeSite(makeDir, makeBase, count, totalMB);
  }
  if (!listFile.empty()) {
    if (work.empty()) {
      std::fprintf(stderr, "--manifest needs --dir\n");
      return 2;
    }
    return listPhase(listFile, work, listPhaseName, workers);
  }
  if (count < 3 || totalMB < 1) {
    std::fprintf(stderr, "need at least 3 files and 1 MB\n");
    return 2;
  }
  // A folder named with --dir may hold other things: only what the bench
  // makes in it is removed afterwards.
  const bool ownWork = work.empty();
  if (ownWork) {
    std::string tmpl = (fs::temp_directory_path() / "sync-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    work = tmpl;
  }
  fs::path served = work / "site";
  fs::path inst = work / "instance";
  fs::remove_all(inst);

  auto t0 = std::chrono::steady_clock::now();
  auto files = bench::MakeBuild(served, work / "site.tsv", count, totalMB * 1000 * 1000);
  if (!files) {
    std::fprintf(stderr, "%s\n", files.error().What().c_str());
    return 1;
  }
  int64_t bytes = 0;
  for (const auto& f : *files) bytes += f.size;
  std::printf("build: %zu files, %.1f MB, made in %.2f s\n", files->size(), bytes / 1e6,
              seconds(t0));

  httplib::Server server;
  server.Get("/files/(.*)", [&](const httplib::Request& req, httplib::Response& res) {
    fs::path p = served / req.matches[1].str();
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      res.status = 404;
      return;
    }
    res.set_content_provider(
        static_cast<size_t>(st.st_size), "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
          static thread_local std::vector<char> buf(256 << 10);
          ssize_t n =
              ::pread(fd, buf.data(), std::min(length, buf.size()), static_cast<off_t>(offset));
          if (n <= 0) return false;
          sink.write(buf.data(), static_cast<size_t>(n));
          return true;
        },
        [fd](bool) { ::close(fd); });
  });
  // Without it Nagle's algorithm and delayed acknowledgements stall every
  // small response by tens of milliseconds.
  server.set_tcp_nodelay(true);
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string base = "http://127.0.0.1:" + std::to_string(port);

  std::vector<manifest::File> list;
  for (const auto& planned : *files) {
    manifest::File f;
    f.path = planned.path;
    f.size = planned.size;
    f.sha256 = planned.sha256;
    f.url = base + "/files/" + planned.path;
    f.source = "orvanta";
    list.push_back(std::move(f));
  }
  mcsync::Options opt;
  opt.Policy = allowurl::ForBase(base);
  opt.Header = {{"Authorization", {"Bearer bench-token"}}};
  opt.Workers = workers;
  int64_t reports = 0;
  opt.Progress = [&](const mcsync::Progress&) { ++reports; };

  int rc = 0;
  auto phase = [&](const char* name) {
    reports = 0;
    auto start = std::chrono::steady_clock::now();
    double cpu = cpuSeconds();
    auto st = mcsync::Sync(Context::Background(), inst, list, opt);
    double s = seconds(start);
    cpu = cpuSeconds() - cpu;
    if (!st) {
      std::printf("%s: FAILED: %s\n", name, st.error().What().c_str());
      rc = 1;
      return;
    }
    std::printf("%-9s %7.3f s  %8.1f MB/s  cpu %.3f s  (%lld progress reports)\n", name, s,
                bytes / 1e6 / s, cpu, static_cast<long long>(reports));
  };
  phase("download");
  // The written files may still sit in the page cache, as they would right
  // after a real download.
  phase("verify");
  std::printf("peak RSS: %ld MB\n", peakRssMB());

  server.stop();
  serving.join();
  if (!keep) {
    fs::remove_all(served);
    fs::remove(work / "site.tsv");
    fs::remove_all(inst);
    if (ownWork) fs::remove(work);
  }
  return rc;
}
