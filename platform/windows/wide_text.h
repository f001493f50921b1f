// DOS text and the Windows API's UTF-16. Inside the program names and texts
// are code page 437 bytes, as on the DOS screen; the system's wide calls
// take and give UTF-16.
#ifndef TRELVAN_PLATFORM_WINDOWS_WIDE_TEXT_H_
#define TRELVAN_PLATFORM_WINDOWS_WIDE_TEXT_H_

#include <string>

namespace trelvan {

// Each byte as its code page 437 character; the control bytes 0x01 to 0x1F
// stay controls, so that the system sees and refuses them in a name.
std::wstring WideFromDos(const std::string& dos_text);

// Each character as its code page 437 byte; false when a character has none
// (the text then holds "?" for it).
bool DosFromWide(const std::wstring& wide, std::string* dos_text);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_WINDOWS_WIDE_TEXT_H_
