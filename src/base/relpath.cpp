#include "base/relpath.hpp"

#include <algorithm>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"

namespace orvanta::relpath {

std::string Slashed(std::string_view path) {
  std::string s(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> out;
  size_t leadingDotDot = 0;  // ".." elements that could not be dropped
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (out.size() > leadingDotDot) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(elem);
        ++leadingDotDot;
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string s = rooted ? "/" : "";
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) s += '/';
    s += out[k];
  }
  return s.empty() ? "." : s;
}

namespace {

// The checks of Check; on success, the cleaned '/'-separated path, which then
// holds no ".." and is not ".".
Result<std::string> checked(std::string_view path) {
  if (path.empty()) return Fail("пустой путь");
  if (path.find(':') != std::string_view::npos || path.front() == '/' || path.front() == '\\') {
    return Fail("абсолютный путь запрещён");
  }
  // The operating system would end the name at a NUL byte, and a name that is
  // not UTF-8 has no faithful form on every platform.
  if (path.find('\0') != std::string_view::npos || !text::ValidUtf8(path)) {
    return Fail("недопустимый символ в пути");
  }
  std::string clean = Clean(Slashed(path));
  if (clean == "." || clean == ".." || clean.starts_with("../") ||
      clean.find("/../") != std::string::npos) {
    return Fail("выход за каталог сборки запрещён");
  }
  return clean;
}

}  // namespace

Status Check(std::string_view path) {
  if (auto clean = checked(path); !clean) return Fail(clean.error());
  return {};
}

namespace {

// Without the trailing separator lexical cleaning leaves after a folder.
std::filesystem::path trimmed(std::filesystem::path p) {
  p = p.lexically_normal();
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

}  // namespace

std::filesystem::path Base(const std::filesystem::path& dir) { return trimmed(dir); }

Result<std::filesystem::path> JoinUnderBase(const std::filesystem::path& base,
                                            std::string_view path) {
  auto clean = checked(path);
  if (!clean) return Fail(clean.error());
  // A checked path has no ".." left and is not ".", so it joins onto the
  // cleaned base as it is, with no cleaning of the whole path per file.
  return base / files::ToPath(*clean).make_preferred();
}

Result<std::filesystem::path> JoinUnder(const std::filesystem::path& dir, std::string_view path) {
  return JoinUnderBase(Base(dir), path);
}

}  // namespace orvanta::relpath
