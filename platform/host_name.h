// Which names the host can hold.
//
// The hosts with long names take a level of up to 255 characters. What else
// a level may hold differs: Linux takes any byte but NUL, while Windows
// takes none of < > : " | ? * and the control characters, and drops a dot
// or a blank at the end of a level, so that "NAME." would be "NAME". A NUL
// byte is left to the callers: no host names one, a path that holds it
// never reaches the system (platform/path.h), and a name in a patch that
// holds it is corrupt.
#ifndef TRELVAN_PLATFORM_HOST_NAME_H_
#define TRELVAN_PLATFORM_HOST_NAME_H_

#include <string>
#include <string_view>

namespace trelvan {

// The longest level of a name, in characters, on the hosts with long names.
inline constexpr size_t kMaxLevelLength = 255;

// What keeps a level from being a name on every host with long names.
enum class LevelFault {
  kNone,
  kTooLong,            // more than kMaxLevelLength characters
  kCharacter,          // one of < > : " | ? * or a control character
  kDotOrBlankAtEnd,    // ends in "." or " " ("." and ".." themselves do not)
};

// True when test holds for some level of path: the parts between "\" or
// "/" separators, empty ones included.
template <typename LevelTest>
bool AnyLevel(std::string_view path, LevelTest test) {
  size_t level_start = 0;
  for (;;) {
    const size_t level_end = path.find_first_of("\\/", level_start);
    if (test(path.substr(level_start, level_end - level_start))) return true;
    if (level_end == std::string_view::npos) return false;
    level_start = level_end + 1;
  }
}

// The first fault of one level (no "\" or "/" in it) on a host with long
// names that is as strict as any: Windows.
LevelFault PortableLevelFault(std::string_view level);

// True when this host can hold every level of path as a name. A path may
// begin with a drive "X:" (on Windows also with "\\?\" or "\\.\" in front
// of it); its levels lie between "\" or "/" separators, and empty levels
// are left to the callers.
bool IsHostName(const std::string& path);

// The parts of IsHostName that differ by host: whether the host can hold
// one level, and the length of what comes in front of the first level.
bool IsHostLevel(std::string_view level);
size_t PathPrefixLength(std::string_view path);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_HOST_NAME_H_
