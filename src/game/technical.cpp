/*
 * Recovers a manifest of an installed game from what an earlier start left on disk. localManifest
 * tries the launch logs first, newest name first, and then the JSON copy that saveManifest wrote.
 * A log's first line goes through firstLine to parseLaunchCommand, which takes it apart in its
 * quoted or unquoted form; both yield LaunchParts, and manifestFromParts turns these into a
 * manifest. LaunchParts holds views into the line or its split words, so those must live until the
 * manifest is built. Paths count only when they lie inside the instance folder. javaOffline then
 * picks a Java of the wanted major version.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "game/internal.hpp"

namespace orvanta::game {

namespace fs = std::filesystem;

namespace {

// The '=' is part of the constant, so the option's value starts right after a match.
constexpr std::string_view kLoggingOption = "-Dlog4j.configurationFile=";
// The one tweak class a log may name; manifestFromParts refuses a line with another.
constexpr std::string_view kForgeTweak = "cpw.mods.fml.common.launcher.FMLTweaker";
// Size of each block firstLine reads: 64 << 10 is 65536 bytes.
constexpr size_t kFirstLineStart = 64 << 10;
// Upper limit of a first line, 2 << 20 or 2097152 bytes; a '\r' before the line feed counts
// towards it.
constexpr size_t kFirstLineMax = 2 << 20;
// Between class path entries: what Java reads on this platform.
constexpr char kListSeparator = fs::path::preferred_separator == '\\' ? ';' : ':';

// Both views refer to string literals, and the table is constant, so a pointer to an entry stays
// valid for the whole run.
struct MainClass {
  std::string_view name;
  std::string_view loader;  // implied when the version label names none
};
// In the order they are searched for.
constexpr std::array<MainClass, 3> kMainClasses{{
    {"net.minecraft.launchwrapper.Launch", "forge"},
    {"net.fabricmc.loader.impl.launch.knot.KnotClient", "fabric"},
    {"net.minecraft.client.main.Main", ""},
}};

fs::path manifestCopy(const fs::path& dataRoot, std::string_view profileID) {
  return dataRoot / "manifests" / files::ToPath(std::string(profileID) + ".json");
}

// Absolute and lexically clean, without a trailing separator.
Result<fs::path> absoluteClean(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return Fail(files::FromErrorCode("abs", p, ec));
  abs = abs.lexically_normal();
  // lexically_normal keeps a trailing separator as an empty file name: "/a/b/" becomes "/a/b"
  // here. The first test leaves a bare root such as "/" alone, as it has no part to drop.
  if (abs.has_relative_path() && abs.filename().empty()) abs = abs.parent_path();
  return abs;
}

std::string backslashesToSlashes(std::string s) {
  std::ranges::replace(s, '\\', '/');
  return s;
}

// `p` relative to `absDir`, '/'-separated; nullopt when it lies outside.
// Either separator counts (logs of Windows and of this platform alike); both
// are '/' before the path is cleaned, so that "a\..\b" is cleaned too.
std::optional<std::string> relativeInside(std::string_view p, const fs::path& absDir) {
  // A relative `p` is resolved against the current directory, not against `absDir`. The work is on
  // the text alone: symbolic links are not followed.
  auto abs = absoluteClean(files::ToPath(backslashesToSlashes(std::string(p))));
  if (!abs) return std::nullopt;
  const fs::path rel = abs->lexically_relative(absDir);
  // The result is empty when the two paths have different roots, such as two Windows drives.
  if (rel.empty()) return std::nullopt;
  const std::string s = files::FromPath(rel);
  // With absDir "/i/p1", "/i/x.jar" gives "../x.jar" and is refused, while a file called "..x"
  // passes because ".." must be a whole component. The folder itself gives "." and passes; callers
  // run SafeRelative on the result for that.
  if (s == ".." || s.starts_with("../") || s.starts_with("..\\")) return std::nullopt;
  return backslashesToSlashes(s);
}

// A launch log of Windows writes drive-letter (or network) paths joined by
// ';'; this platform's own logs use its path-list separator.
char classpathSeparator(std::string_view cp) {
  // The first entry decides for the whole list. "C:\a.jar;C:\b.jar" must be cut at ';', since
  // cutting at ':' would tear the drive letters off. The cast is needed because isalpha is
  // undefined for negative char values.
  const bool drive = cp.size() >= 3 && std::isalpha(static_cast<unsigned char>(cp[0])) &&
                     cp[1] == ':' && (cp[2] == '\\' || cp[2] == '/');
  if (drive || cp.starts_with("\\\\")) return ';';
  return kListSeparator;
}

// Keeps empty pieces, so n separators give n + 1 pieces and an empty input gives one empty piece;
// manifestFromParts relies on this for positions. The pieces are views into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// The first line of a file, without its line break; nullopt when the file is
// empty, unreadable or the line longer than kFirstLineMax.
std::optional<std::string> firstLine(std::ifstream& in) {
  std::string line;
  std::vector<char> block(kFirstLineStart);
  // Tells an empty file, which yields nullopt, from one that starts with a line break, which
  // yields an empty line.
  bool any = false;
  while (line.size() <= kFirstLineMax) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<size_t>(in.gcount());
    // Reached at the end of a file without a line break: a short last block sets eofbit and
    // failbit, so the next read gets nothing. The text gathered so far is then the line.
    if (got == 0) break;
    any = true;
    const std::string_view part(block.data(), got);
    const size_t nl = part.find('\n');
    line.append(part.substr(0, nl));
    if (nl != std::string_view::npos) {
      // The loop condition is tested before a block is added, so the last block can carry the line
      // past the limit.
      if (line.size() > kFirstLineMax) return std::nullopt;
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
    if (in.bad()) return std::nullopt;
  }
  if (!any || in.bad() || line.size() > kFirstLineMax) return std::nullopt;
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace

Status saveManifest(const fs::path& dataRoot, std::string_view profileID,
                    const manifest::Manifest& m) {
  // The folder must exist before the file is written into it; on a first save it may not.
  if (auto ok = files::MakeDirs(dataRoot / "manifests"); !ok) return ok;
  // Mode 0600 lets only the owner read and write the copy.
  return files::WriteAtomic(manifestCopy(dataRoot, profileID), manifest::Dump(m, 2),
                            fs::perms(0600));
}

Result<manifest::Manifest> loadManifest(const fs::path& dataRoot, std::string_view profileID) {
  auto text = files::ReadFile(manifestCopy(dataRoot, profileID));
  if (!text) return Fail(text.error());
  auto m = manifest::Parse(*text);
  if (!m) return Fail(m.error());
  // The file name alone does not prove whose copy it is: a p2.json copied to p1.json still holds
  // the id "p2" and is refused here.
  if (m->id != profileID) return Fail("сохранённый манифест относится к другому профилю");
  return m;
}

Result<LocalManifest> localManifest(const fs::path& dataRoot, const fs::path& instanceDir,
                                    std::string_view profileID) {
  // A log is preferred since it also tells which Java was used. Any failure among the logs is
  // dropped in favour of the copy, and a result from here has already passed classpathPresent.
  if (auto fromLog = manifestFromLogs(instanceDir, profileID)) return fromLog;
  auto copy = loadManifest(dataRoot, profileID);
  // Whatever kept the copy from loading, the user gets this one advice; a missing class path file
  // below is reported by name instead.
  if (!copy) {
    return Fail(
        "технический режим не нашёл прошлый запуск. Один раз запустите без галочки, лаунчер "
        "запомнит сборку");
  }
  if (auto ok = classpathPresent(instanceDir, *copy); !ok) return Fail(ok.error());
  return LocalManifest{.Manifest = std::move(*copy), .JavaHint = {}};
}

Result<LocalManifest> manifestFromLogs(const fs::path& instanceDir, std::string_view profileID) {
  auto entries = files::List(instanceDir / "logs");
  if (!entries) return Fail(entries.error());
  std::vector<fs::path> logs;
  for (const files::WalkEntry& e : *entries) {
    const std::string name = files::FromPath(e.path.filename());
    // The match is case-sensitive, and a folder named like a log is passed over.
    if (!e.isDir && name.starts_with("launch-") && name.ends_with(".log")) logs.push_back(e.path);
  }
  if (logs.empty()) return Fail("нет журнала запуска");
  // Descending by name, which is newest first as long as the names carry a fixed-width time:
  // "launch-20240103-..." comes before "launch-20240102-...".
  std::ranges::sort(logs, [](const fs::path& a, const fs::path& b) {
    return files::FromPath(a.filename()) > files::FromPath(b.filename());
  });
  Error last("нет журнала запуска");
  for (const fs::path& log : logs) {
    auto got = manifestFromLaunchFile(log, instanceDir, profileID);
    if (got) {
      // A line that parses is not enough: if one of its jars is gone, the next older log gets its
      // turn. When none will do, the error returned is that of the last log tried, the oldest one.
      auto present = classpathPresent(instanceDir, got->Manifest);
      if (present) return got;
      last = present.error();
    } else {
      last = got.error();
    }
  }
  return Fail(last);
}

Result<LocalManifest> manifestFromLaunchFile(const fs::path& logFile, const fs::path& instanceDir,
                                             std::string_view profileID) {
  // Binary mode keeps line ends as they are on each platform; firstLine removes the '\r' itself.
  std::ifstream in(logFile, std::ios::binary);
  if (!in) return Fail(files::FromErrno("open", logFile, errno));
  auto line = firstLine(in);
  // The same message also covers a line that is too long or a read that failed.
  if (!line) return Fail("журнал запуска пуст");
  return parseLaunchCommand(*line, instanceDir, profileID);
}

namespace {

using Flags = std::map<std::string, std::string>;

// What a launch line names, in either form.
struct LaunchParts {
  std::string javaHint;
  // Points into kMainClasses. Both parsers fail rather than return parts in which it is null.
  const MainClass* main = nullptr;
  // A view into the log line (unquoted form) or into one of the split words (quoted form), like
  // the text `logging` works on.
  std::string_view classpath;
  // Keys keep their leading "--", as in "--assetIndex".
  Flags flags;
  // The log4j configuration relative to the instance folder, or empty.
  std::function<std::string(const fs::path& absInstance)> logging;
};

const MainClass* mainClassNamed(std::string_view name) {
  for (const MainClass& m : kMainClasses) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// An asset index names a file under assets/indexes: a plain name.
bool plainName(std::string_view s) {
  // Separators and ':' fail the character test, but "." and ".." are made of allowed characters
  // and need their own. "pre-1.6" passes, "a/b" does not.
  return !s.empty() && s != "." && s != ".." && std::ranges::all_of(s, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
  });
}

// The command as earlier versions wrote it: joined by spaces, unquoted.
Result<LaunchParts> unquotedParts(std::string_view command) {
  // The Java path may contain spaces, so it ends at the first " -Xms" rather than at the first
  // space. A match at 0 means that there is no path at all.
  const size_t xms = command.find(" -Xms");
  if (xms == std::string_view::npos || xms == 0) return Fail("в команде запуска нет -Xms");
  LaunchParts parts;
  parts.javaHint = std::string(command.substr(0, xms));
  const std::string_view options = command.substr(xms + 1);

  std::string_view jvmOptions;
  std::string_view gameArgs;
  // The order of the table decides, not the position in the line. The needle has a space on both
  // sides, so a longer word that merely contains the name does not match.
  for (const MainClass& candidate : kMainClasses) {
    const std::string needle = " " + std::string(candidate.name) + " ";
    const size_t at = options.find(needle);
    if (at == std::string_view::npos) continue;
    parts.main = &candidate;
    jvmOptions = options.substr(0, at);
    gameArgs = text::Trim(options.substr(at + needle.size()));
    break;
  }
  if (parts.main == nullptr) return Fail("в команде запуска нет основного класса");

  // Takes the last " -cp " before the main class; the 5 below is the length of that text. A "-cp"
  // after the main class is not seen.
  const size_t cpAt = jvmOptions.rfind(" -cp ");
  if (cpAt == std::string_view::npos) return Fail("в команде запуска нет classpath");
  parts.classpath = text::Trim(jvmOptions.substr(cpAt + 5));

  auto flags = parseGameFlags(gameArgs);
  if (!flags) return Fail(flags.error());
  parts.flags = std::move(*flags);
  parts.logging = [jvmOptions](const fs::path& abs) { return loggingRel(jvmOptions, abs); };
  return parts;
}

// The quoted command: the Java path, the JVM options up to "-cp", the class
// path, the main class, then the game arguments in "--key value" pairs.
Result<LaunchParts> quotedParts(std::string_view command, std::vector<std::string>& words) {
  auto split = mclaunch::SplitCommandLine(command);
  if (!split) return Fail(split.error());
  // From here on `words` must not change, because parts.classpath and the logging view point into
  // its strings.
  words = std::move(*split);
  if (words.size() < 2 || words[0].empty() || !words[1].starts_with("-Xms")) {
    return Fail("в команде запуска нет -Xms");
  }
  LaunchParts parts;
  parts.javaHint = words[0];
  const auto cp = std::find(words.begin() + 1, words.end(), "-cp");
  const size_t at = static_cast<size_t>(cp - words.begin());
  // Without "-cp" the search ends at words.end(), so `at` equals words.size() and `main` stays
  // null. The main class counts only as the second word after "-cp", with the class path between
  // them.
  if (at + 2 < words.size()) parts.main = mainClassNamed(words[at + 2]);
  if (parts.main == nullptr) {
    // Only chooses the message: a known main class somewhere else in the line means that the class
    // path is what is missing before it.
    const bool named =
        std::ranges::any_of(words, [](const std::string& w) { return mainClassNamed(w); });
    return Fail(named ? "в команде запуска нет classpath"
                      : "в команде запуска нет основного класса");
  }
  parts.classpath = text::Trim(words[at + 1]);

  const size_t game = at + 3;
  if (game == words.size() || !words[game].starts_with("--")) {
    return Fail("в команде запуска нет аргументов игры");
  }
  // Strict pairs: "--version 1 x --y" fails at "x", where a key is due. A last key without a value
  // gets an empty one, and a repeated key keeps its last value.
  for (size_t i = game; i < words.size(); i += 2) {
    if (!words[i].starts_with("--")) return Fail("в команде запуска нет аргументов игры");
    parts.flags[words[i]] = i + 1 < words.size() ? words[i + 1] : std::string();
  }

  std::string_view logging;
  // Stops at "-cp", so the same text inside a jar name or a game argument is not taken for the
  // option.
  for (size_t i = 1; i < at; ++i) {
    if (std::string_view(words[i]).starts_with(kLoggingOption)) {
      logging = std::string_view(words[i]).substr(kLoggingOption.size());
      break;
    }
  }
  parts.logging = [logging](const fs::path& abs) { return loggingInside(logging, abs); };
  return parts;
}

Result<LocalManifest> manifestFromParts(LaunchParts parts, const fs::path& instanceDir,
                                        std::string_view profileID) {
  auto absInstance = absoluteClean(instanceDir);
  if (!absInstance) return Fail(absInstance.error());

  manifest::Manifest m;
  const std::vector<std::string_view> pieces =
      split(parts.classpath, classpathSeparator(parts.classpath));
  // `order` is the position in the logged list, empty pieces included: "a.jar::b.jar" gives 0 and
  // 2. One entry outside the folder fails the whole line, since a shortened class path would not
  // be the build that ran.
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = text::Trim(pieces[i]);
    if (piece.empty()) continue;
    auto rel = relativeInside(piece, *absInstance);
    if (!rel) return Fail(fmt::format("classpath выходит за каталог сборки: {}", piece));
    if (auto ok = manifest::SafeRelative(*rel); !ok) return Fail(ok.error());
    m.files.push_back(manifest::File{
        .path = std::move(*rel), .classpath = true, .order = static_cast<int64_t>(i)});
  }
  if (m.files.empty()) return Fail("classpath пуст");

  // A flag that is absent and one with an empty value look the same to the checks below.
  auto flag = [&](const std::string& key) -> std::string {
    auto it = parts.flags.find(key);
    return it == parts.flags.end() ? std::string() : it->second;
  };
  VersionLabel version = parseVersionLabel(flag("--version"));
  // Label "1.20.1" with the KnotClient class gives the loader "fabric" and no loader version. The
  // plain client class implies none, so without a loader in the label the line is refused further
  // down.
  if (version.Loader.empty()) version.Loader = std::string(parts.main->loader);

  const std::string tweak = flag("--tweakClass");
  if (!tweak.empty() && tweak != kForgeTweak)
    return Fail("неизвестный tweakClass в журнале запуска");

  const std::string major = javaMajorFromPath(parts.javaHint);
  if (major.empty()) return Fail("по пути Java из журнала не видно версию");

  m.id = std::string(profileID);
  m.version = "local";
  m.minecraftVersion = std::move(version.Game);
  m.loader = std::move(version.Loader);
  m.loaderVersion = std::move(version.LoaderVersion);
  m.javaVersion = major;
  m.mainClass = std::string(parts.main->name);
  m.tweakClass = tweak;
  m.assetIndex = flag("--assetIndex");
  // Must run while the text behind the view is still alive. An unusable path leaves the field
  // empty and does not fail the line.
  m.loggingPath = parts.logging(*absInstance);
  m.connectStyle = "none";
  m.authMode = "offline_explicit";
  if (m.minecraftVersion.empty() || m.assetIndex.empty() || m.loader.empty()) {
    return Fail("в журнале запуска не хватает версии или индекса ресурсов");
  }
  // The game reads assets/indexes/<assetIndex>.json.
  if (!plainName(m.assetIndex)) return Fail("недопустимый индекс ресурсов в журнале запуска");
  return LocalManifest{.Manifest = std::move(m), .JavaHint = std::move(parts.javaHint)};
}

}  // namespace

Result<LocalManifest> parseLaunchCommand(std::string_view line, const fs::path& instanceDir,
                                         std::string_view profileID) {
  if (!line.starts_with(mclaunch::kCommandPrefix)) return Fail("в журнале нет команды запуска");
  const std::string_view command = line.substr(mclaunch::kCommandPrefix.size());
  std::vector<std::string> words;  // the quoted form's words, which `parts` points into
  auto parts =
      mclaunch::QuotedCommandLine(command) ? quotedParts(command, words) : unquotedParts(command);
  if (!parts) return Fail(parts.error());
  return manifestFromParts(std::move(*parts), instanceDir, profileID);
}

// At the top of the loop `rest` starts with "--". A value runs up to the next " --" and may hold
// spaces: "--b two words --c" gives "two words" and an empty "--c". A flag without a value
// swallows its neighbour: "--demo --width 854" gives "--demo" the value "--width 854". The last of
// repeated keys wins.
Result<std::map<std::string, std::string>> parseGameFlags(std::string_view input) {
  std::string_view rest = text::Trim(input);
  if (!rest.starts_with("--")) return Fail("в команде запуска нет аргументов игры");
  std::map<std::string, std::string> flags;
  for (;;) {
    const size_t space = rest.find(' ');
    if (space == std::string_view::npos) {
      flags[std::string(rest)] = "";
      return flags;
    }
    const std::string key(rest.substr(0, space));
    const std::string_view after = rest.substr(space + 1);
    const size_t next = after.find(" --");
    if (next == std::string_view::npos) {
      flags[key] = std::string(after);
      return flags;
    }
    flags[key] = std::string(after.substr(0, next));
    rest = text::Trim(after.substr(next + 1));
  }
}

VersionLabel parseVersionLabel(std::string_view label) {
  constexpr std::string_view kForge = "-Forge";
  constexpr std::string_view kFabric = "fabric-loader-";
  if (label.empty()) return {};
  // "1.7.10-Forge10.13.4.1614" splits into game "1.7.10" and loader version "10.13.4.1614". With
  // nothing before "-Forge" the whole label is taken as the game version.
  if (const size_t at = label.find(kForge); at != std::string_view::npos && at > 0) {
    return {std::string(label.substr(0, at)), "forge",
            std::string(label.substr(at + kForge.size()))};
  }
  if (label.starts_with(kFabric)) {
    const std::string_view rest = label.substr(kFabric.size());
    // The last dash separates the two versions: "0.15.7-1.20.1" is loader 0.15.7 for game 1.20.1.
    // Both sides must be non-empty.
    const size_t dash = rest.rfind('-');
    if (dash != std::string_view::npos && dash > 0 && dash + 1 < rest.size()) {
      return {std::string(rest.substr(dash + 1)), "fabric", std::string(rest.substr(0, dash))};
    }
  }
  return {std::string(label), "", ""};
}

std::string loggingRel(std::string_view jvmOptions, const fs::path& absInstanceDir) {
  const size_t at = jvmOptions.find(kLoggingOption);
  if (at == std::string_view::npos) return {};
  std::string_view value = jvmOptions.substr(at + kLoggingOption.size());
  // The unquoted line cannot tell a space of the path from the one ending it;
  // the instance folder, which the path lies in when usable, may have spaces.
  const std::string inside = files::FromPath(absInstanceDir / "");
  // Inside the instance folder, the search for the ending space starts after the folder's name, so
  // "/t/Ivan Petrov/p1/log.xml -cp x" is cut after "log.xml". `inside` ends in a separator, which
  // keeps "p10" from matching "p1".
  const size_t from = value.starts_with(inside) ? inside.size() : 0;
  return loggingInside(value.substr(0, value.find(' ', from)), absInstanceDir);
}

std::string loggingInside(std::string_view value, const fs::path& absInstanceDir) {
  if (value.empty()) return {};
  auto rel = relativeInside(value, absInstanceDir);
  // An empty result means "no logging file", both for a path outside the folder and for one
  // SafeRelative refuses.
  if (!rel || !manifest::SafeRelative(*rel)) return {};
  return *rel;
}

std::string javaMajorFromPath(std::string_view path) {
  const std::string p = backslashesToSlashes(text::AsciiLower(path));
  auto any = [&](std::initializer_list<std::string_view> marks) {
    return std::ranges::any_of(marks,
                               [&](std::string_view m) { return p.find(m) != std::string::npos; });
  };
  // The first group that matches wins, so "/opt/java-8/jdk-21/bin/java" is 8. Marks starting with
  // '/' match only at the start of a path component, which is why backslashes were turned and case
  // was lowered first.
  if (any({"java-8", "jdk8", "jre-8", "jdk1.8", "/jre8", "/jdk8"})) return "8";
  if (any({"java-21", "jdk-21"})) return "21";
  if (any({"java-17", "jdk-17"})) return "17";
  return {};
}

Status classpathPresent(const fs::path& instanceDir, const manifest::Manifest& m) {
  auto abs = absoluteClean(instanceDir);
  if (!abs) return Fail(abs.error());
  bool any = false;
  for (const manifest::File& f : m.files) {
    if (!f.classpath) continue;
    any = true;
    // The manifest may come from the saved JSON copy, so its paths are checked again before they
    // are joined to the folder.
    if (auto safe = manifest::SafeRelative(f.path); !safe) return safe;
    const fs::path full = *abs / files::ToPath(backslashesToSlashes(f.path)).make_preferred();
    std::error_code ec;
    // status follows links, and an error while asking counts as a missing file.
    if (!fs::exists(fs::status(full, ec)) || ec) {
      return Fail(fmt::format("в сборке нет файла {}. Технический режим его не скачивает", f.path));
    }
  }
  if (!any) return Fail("в локальной сборке нет classpath");
  return {};
}

Result<javaruntime::Java> javaOffline(const Context& ctx, const fs::path& dataRoot, int major,
                                      std::string_view configured, std::string_view hint) {
  // A configured Java is final: if it does not fit, neither the hint nor a bundled one is tried in
  // its place.
  if (!configured.empty()) return javaruntime::Find(ctx, major, configured);
  if (!hint.empty()) {
    auto java = javaruntime::Inspect(ctx, files::ToPath(hint));
    // A hint that is gone or of another major version is skipped without an error.
    if (java && java->Major == major) return java;
  }
  // Once a bundled Java is found, the outcome of Inspect is returned even if it is a failure; Find
  // runs only when none was found.
  if (auto bundled = bundledJava(dataRoot, major)) return javaruntime::Inspect(ctx, *bundled);
  return javaruntime::Find(ctx, major, "");
}

Result<fs::path> bundledJava(const fs::path& dataRoot, int major) {
  auto entries = files::List(dataRoot / "runtimes");
  if (!entries) return Fail(entries.error());
  // The closing dash matters: "java-8-" does not match a folder "java-80-x".
  const std::string prefix = "java-" + std::to_string(major) + "-";
  for (const files::WalkEntry& e : *entries) {
    if (!e.isDir || !files::FromPath(e.path.filename()).starts_with(prefix)) continue;
    std::optional<fs::path> found;
    auto walked = files::Walk(e.path, [&](const files::WalkEntry& w) -> Status {
      if (w.isDir) return {};
      const std::string name = text::AsciiLower(files::FromPath(w.path.filename()));
      const std::string parent = text::AsciiLower(files::FromPath(w.path.parent_path().filename()));
      if ((name == "java" || name == "java.exe") && parent == "bin") {
        found = w.path;
        return Fail("found");  // ends the walk
      }
      return {};
    });
    // Tested before `walked`, because stopping the walk early makes it report a failure as well. A
    // folder without a Java just leads on to the next one.
    if (found) return *found;
    if (!walked) return Fail(walked.error());
  }
  return Fail("локальная Java не найдена");
}

}  // namespace orvanta::game
