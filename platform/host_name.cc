/*
 * Checks path levels against host naming rules. PortableLevelFault finds the Windows-strict fault
 * of one level. IsHostName skips the host's prefix and asks IsHostLevel about each level through
 * AnyLevel.
 */
#include "platform/host_name.h"

namespace trelvan {

LevelFault PortableLevelFault(std::string_view level) {
  // Length is checked first, so a 300-character level holding "?" reports kTooLong.
  if (level.size() > kMaxLevelLength) return LevelFault::kTooLong;
  for (char c : level) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= 0x01 && byte < 0x20) || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return LevelFault::kCharacter;
    }
  }
  // The empty test guards back(); "." and ".." are exempt.
  if (level != "." && level != ".." && !level.empty() && (level.back() == '.' || level.back() == ' ')) {
    return LevelFault::kDotOrBlankAtEnd;
  }
  return LevelFault::kNone;
}

bool IsHostName(const std::string& path) {
  return !AnyLevel(std::string_view(path).substr(PathPrefixLength(path)),
                   [](std::string_view level) { return !IsHostLevel(level); });
}

}  // namespace trelvan
