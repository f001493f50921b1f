/*
 * Converts between code page 437 bytes and UTF-16 one character at a time. WideFromDos looks each
 * byte up in kCp437ToUnicode and hands the code point to AppendUtf16. DosFromWide first joins
 * surrogate pairs, then asks UnicodeToCp437 for a byte.
 */
#include "platform/windows/wide_text.h"

#include <cstdint>

#include "platform/cp437.h"

namespace trelvan {

namespace {

// Appends one code point as UTF-16.
void AppendUtf16(char32_t code_point, std::wstring* wide) {
  // One unit covers code points below 0x10000; above that comes a surrogate pair. For example,
  // 0x1F600 less 0x10000 is 0xF600, which writes 0xD83D (0xD800 + 0x3D) and then 0xDE00 (0xDC00 +
  // 0x200).
  if (code_point < 0x10000) {
    wide->push_back(static_cast<wchar_t>(code_point));
    return;
  }
  code_point -= 0x10000;
  wide->push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
  wide->push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
}

}  // namespace

std::wstring WideFromDos(const std::string& dos_text) {
  std::wstring wide;
  wide.reserve(dos_text.size());
  for (char c : dos_text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    // Bytes below 0x20, zero included, skip the table and stay control characters.
    AppendUtf16(byte < 0x20 ? char32_t{byte} : kCp437ToUnicode[byte], &wide);
  }
  return wide;
}

bool DosFromWide(const std::wstring& wide, std::string* dos_text) {
  dos_text->clear();
  bool all = true;
  for (size_t i = 0; i < wide.size(); ++i) {
    // The char16_t cast keeps each unit's value within 16 bits before it is widened.
    char32_t code_point = static_cast<char16_t>(wide[i]);
    // A high surrogate takes in the unit after it, so 0xD83D, 0xDE00 gives 0xF400 + 0x200 +
    // 0x10000 = 0x1F600. A high surrogate in last place is looked up as it stands.
    if (code_point >= 0xD800 && code_point < 0xDC00 && i + 1 < wide.size()) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) +
                   (static_cast<char16_t>(wide[++i]) - 0xDC00);
    }
    uint8_t byte = 0;
    if (code_point < 0x20) {
      byte = static_cast<uint8_t>(code_point);
    } else if (!UnicodeToCp437(code_point, &byte)) {
      byte = '?';
      all = false;
    }
    dos_text->push_back(static_cast<char>(byte));
  }
  return all;
}

}  // namespace trelvan
