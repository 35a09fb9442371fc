// Technical mode's reading of a launch log: whatever the first line holds,
// every path it yields is clean, relative and inside the instance, the asset
// index is a plain name and the Java major one of the known ones. The same
// input, cut at NUL bytes into arguments, must come back word for word from
// the quoted line the game start writes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/relpath.hpp"
#include "fuzz/check.hpp"
#include "game/internal.hpp"
#include "mclaunch/mclaunch.hpp"

namespace {

using namespace orvanta;

// Hands the text before the first newline to the launch log readers one after another and holds
// what each gives to its invariants; a reader that refuses the line is no finding. The whole
// input, newlines included, then goes to roundTrip, whatever the readers made of it.
// parseLaunchCommand and loggingRel both measure paths against kInstance, whose space puts a word
// separator inside the paths below it.
const std::filesystem::path kInstance = "/srv/Ivan Petrov/instances/p1";

// Equality with the cleaned form does not by itself keep a path inside, so climbing and absolute
// forms are refused by hand too. The slash in "../" matters: "..a/b" is a plain folder name and
// passes, "../b" aborts.
void checkInside(std::string_view rel) {
  FUZZ_CHECK(!rel.empty());
  FUZZ_CHECK(rel.find('\\') == std::string_view::npos);
  FUZZ_CHECK(relpath::Clean(rel) == rel);
  FUZZ_CHECK(relpath::Check(rel));
  FUZZ_CHECK(rel != ".." && !rel.starts_with("../") && !rel.starts_with("/"));
}

// Empty stands for no major found and passes here; a caller that needs one checks for that itself,
// as the manifest part does.
void checkMajor(const std::string& major) {
  FUZZ_CHECK(major.empty() || major == "8" || major == "17" || major == "21");
}

// Neither slash is in the allowed set, so a name that passes is one path component: "1.20" passes,
// "a/b" does not.
bool plainName(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void roundTrip(std::string_view input) {
  std::vector<std::string> words;
  size_t start = 0;
  // Neighbouring NULs give an empty word, so "a\0\0b" becomes "a", "" and "b", and the quoting is
  // tried on empty arguments too.
  for (size_t at; (at = input.find('\0', start)) != std::string_view::npos; start = at + 1) {
    words.emplace_back(input.substr(start, at - start));
  }
  // Added even when nothing is left, so words[0] exists for an empty input.
  words.emplace_back(input.substr(start));
  mclaunch::Command cmd{.Java = words[0], .Args = {words.begin() + 1, words.end()}};
  const std::string line = mclaunch::LogCommandLine(cmd);
  FUZZ_CHECK(line.starts_with(mclaunch::kCommandPrefix));
  auto back = mclaunch::SplitCommandLine(line.substr(mclaunch::kCommandPrefix.size()));
  FUZZ_CHECK(back);
  bool token = false;
  // The logged line hides the word after --accessToken, so the expected words get the same mask.
  // The flag is looked for after the replacement, in the arguments alone and never in the Java
  // path.
  for (std::string& a : cmd.Args) {
    if (token) a = mclaunch::kTokenMask;
    token = a == "--accessToken";
  }
  std::vector<std::string> want = {cmd.Java};
  want.insert(want.end(), cmd.Args.begin(), cmd.Args.end());
  FUZZ_CHECK(*back == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Without a newline find gives npos, and substr then takes the whole input.
  const std::string_view line = input.substr(0, input.find('\n'));

  auto got = game::parseLaunchCommand(line, kInstance, "p1");
  if (got) {
    const manifest::Manifest& m = got->Manifest;
    FUZZ_CHECK(!m.files.empty());
    for (const manifest::File& f : m.files) {
      checkInside(f.path);
      FUZZ_CHECK(f.classpath && f.order >= 0);
    }
    if (!m.loggingPath.empty()) checkInside(m.loggingPath);
    FUZZ_CHECK(plainName(m.assetIndex));
    FUZZ_CHECK(m.tweakClass.empty() || m.tweakClass == "cpw.mods.fml.common.launcher.FMLTweaker");
    FUZZ_CHECK(!m.javaVersion.empty());
    checkMajor(m.javaVersion);
  }

  const std::string rel = game::loggingRel(line, kInstance);
  if (!rel.empty()) checkInside(rel);
  checkMajor(game::javaMajorFromPath(line));
  if (auto flags = game::parseGameFlags(line)) {
    for (const auto& [key, value] : *flags) FUZZ_CHECK(key.starts_with("--"));
  }
  const game::VersionLabel label = game::parseVersionLabel(line);
  FUZZ_CHECK(label.Loader.empty() || label.Loader == "forge" || label.Loader == "fabric");
  // With no loader recognised, the label must keep the whole line as the game version, so no text
  // is lost.
  if (label.Loader.empty()) FUZZ_CHECK(label.Game == line && label.LoaderVersion.empty());

  roundTrip(input);
  return 0;
}
