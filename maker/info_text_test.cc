/*
 * Checks converted text against the expected code page 437 bytes, and checks that each kind of
 * refused text gives its own error message.
 */
#include "maker/info_text.h"

#include <gtest/gtest.h>

namespace trelvan {
namespace {

// A refused conversion fails the test and prints the error.
std::vector<uint8_t> Info(const std::string& utf8) {
  std::vector<uint8_t> info;
  std::string error;
  EXPECT_TRUE(InfoTextFromUtf8(utf8, &info, &error)) << error;
  return info;
}

TEST(InfoTextTest, TurnsUtf8IntoCodePage437Lines) {
  const std::pair<std::string, std::vector<uint8_t>> cases[] = {
      {"A\nB", {'A', 0, 'B'}},
      {"A\r\nB\r\n", {'A', 0, 'B'}},    // one closing line break is dropped
      {"A\n\n", {'A', 0}},              // only one
      {"", {}},
      {"\xE2\x95\x94\xE2\x95\x90\xC3\xA9", {0xC9, 0xCD, 0x82}},  // box corner, line, e acute
      {"#%x", {'#', '%', 'x'}},         // the end mark is the author's to use
  };
  for (const auto& [utf8, expected] : cases) EXPECT_EQ(Info(utf8), expected) << utf8;
}

TEST(InfoTextTest, RefusesWhatTheApplierCannotShow) {
  const std::pair<std::string, std::string> cases[] = {
      {"smile \xF0\x9F\x98\x80", "character U+1F600 has no code page 437 form"},
      {"bad \xC3", "not UTF-8"},
      {"overlong \xC0\x81", "not UTF-8"},
      {std::string(1003, 'x'), "1003 bytes in code page 437, more than 1002"},
  };
  for (const auto& [utf8, message] : cases) {
    std::vector<uint8_t> info;
    std::string error;
    EXPECT_FALSE(InfoTextFromUtf8(utf8, &info, &error));
    // The message only has to appear within the error text.
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
  std::vector<uint8_t> info;
  std::string error;
  // 1002 characters plus a closing LF pass, because the break is dropped before the length is
  // counted.
  EXPECT_TRUE(InfoTextFromUtf8(std::string(1002, 'x') + "\n", &info, &error));
}

}  // namespace
}  // namespace trelvan
