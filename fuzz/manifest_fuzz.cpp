// The manifest decoder and Validate: a manifest that passes names only
// clean relative paths inside the instance, URLs of the site's own host and
// sizes within the limit, and survives its own JSON form unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "allowurl/allowurl.hpp"
#include "base/relpath.hpp"
#include "base/text.hpp"
#include "fuzz/check.hpp"
#include "manifest/manifest.hpp"

namespace {

using namespace orvanta;

constexpr std::string_view kSite = "https://play.example.org";

void checkPath(std::string_view path) {
  FUZZ_CHECK(relpath::Check(path));
  const std::string clean = relpath::Clean(relpath::Slashed(path));
  FUZZ_CHECK(clean != "." && clean != ".." && !clean.starts_with("../") && !clean.starts_with("/"));
  FUZZ_CHECK(path.find(':') == std::string_view::npos);
  auto joined = relpath::JoinUnder("/inst", path);
  FUZZ_CHECK(joined);
  FUZZ_CHECK(joined->string().starts_with("/inst/"));
}

void checkURL(const allowurl::Policy& policy, std::string_view url) {
  auto parsed = allowurl::ParseUrl(url);
  FUZZ_CHECK(parsed);
  FUZZ_CHECK(parsed->Scheme == "https");
  FUZZ_CHECK(text::AsciiLower(parsed->Host) == "play.example.org");
  FUZZ_CHECK(allowurl::Allow(policy, *parsed));
}

void checkSize(int64_t size) { FUZZ_CHECK(size >= 0 && size <= manifest::kMaxFileSize); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (json::Mode mode : {json::Mode::Strict, json::Mode::Lenient}) {
    auto m = manifest::Parse(input, mode);
    if (!m) continue;
    // Written and read back, any decoded manifest is itself.
    auto again = manifest::Parse(manifest::Dump(*m));
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again == *m);

    const allowurl::Policy policy = allowurl::ForBase(kSite);
    if (!manifest::Validate(*m, policy)) continue;
    FUZZ_CHECK(!m->files.empty());
    for (const manifest::File& f : m->files) {
      checkPath(f.path);
      checkURL(policy, f.url);
      checkSize(f.size);
    }
    if (m->runtime) {
      checkPath(m->runtime->path);
      checkURL(policy, m->runtime->url);
      checkSize(m->runtime->size);
    }
    FUZZ_CHECK(m->memoryMB == 0 ||
               (m->memoryMB >= manifest::kMinMemoryMB && m->memoryMB <= manifest::kMaxMemoryMB));
  }
  return 0;
}
