/*
 * Turns progress records into JSON, checks the memory setting and builds the instance paths,
 * touching no file on the way.
 */
#include "game/request.hpp"

#include "base/files.hpp"

namespace orvanta::game {

namespace {

bool lowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The identifier becomes a folder name, so it must not be able to name
// anything but one plain folder.
bool validProfileID(std::string_view id) {
  // The empty test comes first because id[0] needs a character. The length counts bytes, and '_'
  // or '-' is refused in first place only.
  if (id.empty() || id.size() > 32 || !lowerOrDigit(id[0])) return false;
  for (char c : id.substr(1)) {
    if (!lowerOrDigit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

}  // namespace

json::Json ToJson(const Progress& p) {
  return json::Json{{"phase", p.Phase},
                    {"index", p.Index},
                    {"total", p.Total},
                    {"path", p.Path},
                    {"message", p.Message}};
}

bool ValidMemory(int64_t memoryMB) {
  // For example 1536 passes as 3 * 512, while 1537 lies in the range but leaves a remainder of 1.
  return memoryMB >= 1024 && memoryMB <= 8192 && memoryMB % 512 == 0;
}

Result<std::filesystem::path> InstanceDir(const std::filesystem::path& dataRoot,
                                          std::string_view profileID) {
  if (!validProfileID(profileID)) return Fail("некорректный идентификатор профиля");
  return dataRoot / "instances" / files::ToPath(profileID);
}

Result<std::filesystem::path> ModsDir(const std::filesystem::path& dataRoot,
                                      std::string_view profileID) {
  auto dir = InstanceDir(dataRoot, profileID);
  // Passes on the identifier's error, so both functions refuse the same names.
  if (!dir) return dir;
  return *dir / "mods";
}

}  // namespace orvanta::game
