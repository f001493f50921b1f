// Code page 437, the character set of the DOS text screen.
//
// Every byte has a character on the DOS screen, the control bytes included
// (0x01 is a smiling face, 0x1B an arrow). Texts from a container are DOS
// screen text; they are shown on the host as these characters in UTF-8.
#ifndef TRELVAN_PLATFORM_CP437_H_
#define TRELVAN_PLATFORM_CP437_H_

#include <cstdint>
#include <string>

namespace trelvan {

// The Unicode character of every code page 437 byte. Bytes 0x20 to 0x7E are
// ASCII; byte 0x00 (no glyph) is shown as a blank, U+0020.
extern const char32_t kCp437ToUnicode[256];

// UTF-8 text of the character of one byte.
std::string Cp437ToUtf8(uint8_t byte);

// The byte whose character is code_point: ASCII (0x20 to 0x7E) and the
// controls CR, LF, TAB map to themselves, every other character to the
// byte of the table that shows it. False when code page 437 has no such
// character.
bool UnicodeToCp437(char32_t code_point, uint8_t* byte);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_CP437_H_
