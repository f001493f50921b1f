// The 8.3 rule of DOS names, for the paths typed on the command line and the
// names in a patch.
#ifndef TRELVAN_CONSOLE_DOS_NAME_H_
#define TRELVAN_CONSOLE_DOS_NAME_H_

#include <string>

namespace trelvan {

// True when every run of characters before a "." or "\" has at most 8
// characters and every run after a "." at most 3.
bool IsDosName(const std::string& path);

// Fatal message 35 unless IsDosName(name).
void RequireDosName(const std::string& name);

}  // namespace trelvan

#endif  // TRELVAN_CONSOLE_DOS_NAME_H_
