/*
 * Checks that each byte from 1 to 255 survives the trip to UTF-16 and back. Characters with no
 * byte turn into question marks, and a surrogate pair becomes a single question mark.
 */
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

namespace trelvan {
namespace {

TEST(WideTextTest, EveryDosByteComesBackFromItsCharacter) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  std::string back;
  EXPECT_TRUE(DosFromWide(WideFromDos(all), &back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(WideFromDos("\x82t\x1b"), L"\x00e9t\x001b");
}

TEST(WideTextTest, ACharacterWithoutADosByteIsAQuestionMark) {
  std::string dos;
  EXPECT_FALSE(DosFromWide(L"a\x65e5" L"b\xd83d\xde00", &dos));
  EXPECT_EQ(dos, "a?b?");
}

}  // namespace
}  // namespace trelvan
