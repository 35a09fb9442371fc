/*
 * Both checks are stateless and compare bytes with ASCII ranges written out here, so no locale
 * affects them and the bytes of a Cyrillic letter fail.
 */
#include "identity/identity.hpp"

#include <algorithm>

namespace orvanta::identity {

bool ValidGameName(std::string_view name) {
  return name.size() >= 3 && name.size() <= 16 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_';
         });
}

bool ValidUUID(std::string_view text) {
  // With the length settled first, all four hyphen positions exist; a UUID without hyphens has 32
  // bytes and stops here.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace orvanta::identity
