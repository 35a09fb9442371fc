// The tab-separated list `sync_bench --make` writes: per line, a path, a size,
// a SHA-256 and a URL. sync_bench and sync_probe both read it with this, so
// that reading the list costs them the same and stays out of what they compare.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::bench {

// Calls make(path, size, sha256, url) per well-formed line, in order; an
// unreadable file gives an empty list.
template <class Entry, class Make>
std::vector<Entry> ReadTsvList(const std::string& file, Make make) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::string all(in ? static_cast<size_t>(in.tellg()) : 0, '\0');
  in.seekg(0);
  in.read(all.data(), static_cast<std::streamsize>(all.size()));
  all.resize(static_cast<size_t>(in.gcount()));
  std::vector<Entry> out;
  size_t lines = 0;
  for (char c : all) lines += c == '\n' ? 1 : 0;
  out.reserve(lines + 1);
  std::string_view rest(all);
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    std::string_view field[4];
    size_t n = 0;
    for (; n < 3; ++n) {
      const size_t tab = line.find('\t');
      if (tab == std::string_view::npos) break;
      field[n] = line.substr(0, tab);
      line = line.substr(tab + 1);
    }
    if (n < 3) continue;
    field[3] = line;
    out.push_back(make(std::string(field[0]), std::atoll(std::string(field[1]).c_str()),
                       std::string(field[2]), std::string(field[3])));
  }
  return out;
}

}  // namespace orvanta::bench
