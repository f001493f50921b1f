/*
 * Checks path joining exactly at and one past the 255-character limit, and the cutting of message
 * text.
 */
#include "console/path_string.h"

#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace trelvan {
namespace {

TEST(PathStringTest, JoinsWithOneBackslash) {
  EXPECT_EQ(JoinPath("C:\\GAME", "DATA\\A.DAT"), "C:\\GAME\\DATA\\A.DAT");
  EXPECT_EQ(JoinPath(".", "A"), ".\\A");
  EXPECT_EQ(ConcatPath("C:\\TMP\\", "KVQ0"), "C:\\TMP\\KVQ0");
}

TEST(PathStringTest, PathsUpTo255CharactersPass) {
  std::string a(200, 'a');
  std::string b(54, 'b');
  EXPECT_TRUE(JoinedPathFits(a, b));
  // 200 + 1 backslash + 54 gives exactly 255, the largest path allowed.
  EXPECT_EQ(JoinPath(a, b).size(), 255u);
  // ConcatPath adds no separator, so 200 + 55 also gives 255.
  EXPECT_EQ(ConcatPath(a, b + "c").size(), 255u);
  EXPECT_FALSE(JoinedPathFits(a, b + "c"));
}

TEST(PathStringTest, LongerPathsEndTheRunInsteadOfBeingCut) {
  // Each path below reaches 256 characters: 200 + 1 + 55, and 200 + 56.
  std::string a(200, 'a');
  std::string b(55, 'b');
  for (auto body : {std::function<void()>([&] { JoinPath(a, b); }),
                    std::function<void()>([&] { ConcatPath(a, b + "c"); })}) {
    InProcessOutcome outcome = RunInProcess(body);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_EQ(outcome.console, "\r\nError, path longer than 255 characters!\r\n");
  }
}

TEST(PathStringTest, AppendCutDropsWhatDoesNotFit) {
  std::string message(250, 'm');
  // Only 5 of the 9 characters fit after 250.
  AppendCut(&message, "123456789");
  EXPECT_EQ(message, std::string(250, 'm') + "12345");
  // Once the message is full, nothing more is appended.
  AppendCut(&message, "more");
  EXPECT_EQ(message.size(), 255u);
  std::string short_message = "ab";
  AppendCut(&short_message, "cd");
  EXPECT_EQ(short_message, "abcd");
}

}  // namespace
}  // namespace trelvan
