// The names the Windows host layer gives the system's wide calls.
//
// A path the program accepts may be up to 255 characters relative to a
// current directory that is itself long, and the system's Win32 names stop at
// 260 characters unless they are written in the "\\?\" form. That form is
// taken by the system as it stands, without the Win32 clean-up (no "." or
// ".." levels, no "/" separators, no doubled "\"), so a path is made absolute
// and clean first, and only then given the prefix.
#ifndef TRELVAN_PLATFORM_WINDOWS_SYSTEM_PATH_H_
#define TRELVAN_PLATFORM_WINDOWS_SYSTEM_PATH_H_

#include <string>

namespace trelvan {

// The system's name of a host path (a DOS path as platform/path.h resolves
// it): made absolute against the current directory (of its drive) as Win32
// does, with "." and ".." levels resolved, "/" read as "\", doubled
// separators and trailing dots and spaces of a level dropped, then written
// "\\?\X:\..." for a drive and "\\?\UNC\server\share\..." for a network
// path. A device name (NUL, CON) stays in the device form "\\.\NUL", and a
// path already in the "\\?\" form is taken as it is. Empty for an empty
// path.
std::wstring SystemPath(const std::string& host_path);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_WINDOWS_SYSTEM_PATH_H_
