/*
 * Turns a launch command into one log line and reads such a line back into words. LogCommandLine
 * quotes the Java path and every word a POSIX shell would not read as itself; SplitCommandLine
 * undoes the quoting once kCommandPrefix has been removed. The words come back unchanged, except
 * the session token, which is already masked in the line.
 */
#include <algorithm>

#include "mclaunch/mclaunch.hpp"

namespace orvanta::mclaunch {

namespace {

// What a POSIX shell reads as itself outside quotes.
bool plainWord(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
  });
}

std::string shellQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // No quote can stand inside single quotes, so this closes them, adds an escaped quote and
      // reopens them: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string LogCommandLine(const Command& cmd) {
  std::string line = std::string(kCommandPrefix) + shellQuoted(cmd.Java);
  bool token = false;
  for (const std::string& a : cmd.Args) {
    const std::string_view word = token ? kTokenMask : std::string_view(a);
    line += ' ';
    line += plainWord(word) ? std::string(word) : shellQuoted(word);
    // Set after the word is written, so the mask falls on the argument that follows the flag.
    token = a == "--accessToken";
  }
  return line;
}

bool QuotedCommandLine(std::string_view command) { return command.starts_with('\''); }

Result<std::vector<std::string>> SplitCommandLine(std::string_view command) {
  if (!QuotedCommandLine(command)) return Fail("команда запуска записана без кавычек");
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    // Set before any character is stored, so '' still counts as a word.
    inWord = true;
    if (c == '\'') {
      const size_t end = command.find('\'', i + 1);
      if (end == std::string_view::npos) return Fail("в команде запуска не закрыта кавычка");
      word.append(command.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '\\') {
      if (i + 1 == command.size()) return Fail("команда запуска оборвана после \\");
      word += command[++i];
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

}  // namespace orvanta::mclaunch
