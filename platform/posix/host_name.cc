#include "platform/host_name.h"

namespace trelvan {

// Any byte but NUL may stand in a level, and the bytes of a name go to the
// system as they are: a level holds at most NAME_MAX (255) of them.
bool IsHostLevel(std::string_view level) { return level.size() <= kMaxLevelLength; }

size_t PathPrefixLength(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' ? 2 : 0;
}

}  // namespace trelvan
