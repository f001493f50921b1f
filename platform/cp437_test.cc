/*
 * Checks the code page 437 mapping: known bytes against their UTF-8 characters, that every byte
 * from 0x01 up has a character that maps back to it, and the reverse mapping on ASCII, a line
 * control, a box glyph and characters the code page lacks.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace trelvan {
namespace {

TEST(Cp437Test, KnownCharacters) {
  struct Case {
    uint8_t byte;
    std::string utf8;
  } cases[] = {
      {'A', "A"},       {' ', " "},       {0x00, " "},      {0x01, "☺"},
      {0x07, "•"},      {0x1B, "←"},      {0x7F, "⌂"},      {0x80, "Ç"},
      {0x9E, "₧"},      {0xB0, "░"},      {0xC9, "╔"},      {0xCD, "═"},
      {0xBB, "╗"},      {0xDB, "█"},      {0xE1, "ß"},      {0xFE, "■"},
      {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUtf8(c.byte), c.utf8) << int(c.byte);
}

TEST(Cp437Test, EveryByteHasItsOwnCharacterAndMapsBack) {
  // Byte 0x00 is left out: it shows as the blank U+0020, which maps back to 0x20.
  for (int b = 1; b < 256; ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    std::string utf8 = Cp437ToUtf8(byte);
    // Only ASCII text stays a single byte; nothing shown is a control.
    if (b >= 0x20 && b < 0x7F) {
      EXPECT_EQ(utf8, std::string(1, static_cast<char>(b)));
    } else {
      // Control bytes show as glyphs beyond ASCII, whose UTF-8 takes several bytes.
      EXPECT_GT(utf8.size(), 1u) << b;
    }
    uint8_t back = 0;
    char32_t code_point = kCp437ToUnicode[b];
    ASSERT_TRUE(UnicodeToCp437(code_point, &back)) << b;
    EXPECT_EQ(back, byte) << b;
  }
}

TEST(Cp437Test, ReverseMapping) {
  uint8_t byte = 0;
  EXPECT_TRUE(UnicodeToCp437(U' ', &byte));
  EXPECT_EQ(byte, 0x20);
  EXPECT_TRUE(UnicodeToCp437(U'\n', &byte));
  EXPECT_EQ(byte, '\n');
  EXPECT_TRUE(UnicodeToCp437(U'\u2554', &byte));  // ╔
  EXPECT_EQ(byte, 0xC9);
  EXPECT_FALSE(UnicodeToCp437(U'\u20AC', &byte));  // the euro sign came later
  EXPECT_FALSE(UnicodeToCp437(U'\x1B', &byte));    // a raw escape is no character
  EXPECT_FALSE(UnicodeToCp437(0x1F600, &byte));
}

}  // namespace
}  // namespace trelvan
