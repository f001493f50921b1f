/*
 * Checks paths against the 8.3 rule by counting the characters of each run, and ends the run with
 * a fatal message when a patch name breaks it.
 */
#include "console/dos_name.h"

#include "console/messages.h"

namespace trelvan {

bool IsDosName(const std::string& path) {
  bool in_extension = false;
  int count = 0;
  for (char c : path) {
    if (c == '.') {
      in_extension = true;
      count = 0;
    } else if (c == '\\') {
      in_extension = false;
      count = 0;
    } else {
      ++count;
      // The ninth character of a name or the fourth of an extension fails at once.
      if (count >= (in_extension ? 4 : 9)) return false;
    }
  }
  return true;
}

void RequireDosName(const std::string& name) {
  if (!IsDosName(name)) FatalMessage(kNotDosNamesInPatch);
}

}  // namespace trelvan
