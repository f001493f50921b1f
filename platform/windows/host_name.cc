#include "platform/host_name.h"

namespace trelvan {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// The bytes of a name are code page 437 characters, each one UTF-16 unit of
// the system's name.
bool IsHostLevel(std::string_view level) { return PortableLevelFault(level) == LevelFault::kNone; }

size_t PathPrefixLength(std::string_view path) {
  size_t length = 0;
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
      (path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
    length = 4;
  }
  if (path.size() >= length + 2 && IsLetter(path[length]) && path[length + 1] == ':') length += 2;
  return length;
}

}  // namespace trelvan
