// The Windows API for the host layer's Windows implementation, without the
// macros that would rename the layer's own functions (CreateFile, DeleteFile,
// ReplaceFile, WriteConsole and their kind name the wide or narrow Windows
// call). The layer always calls the wide ("W") functions by their full name.
#ifndef TRELVAN_PLATFORM_WINDOWS_WINDOWS_API_H_
#define TRELVAN_PLATFORM_WINDOWS_WINDOWS_API_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateFile
#undef DeleteFile
#undef ReplaceFile
#undef WriteConsole
#undef GetEnvironment

#endif  // TRELVAN_PLATFORM_WINDOWS_WINDOWS_API_H_
