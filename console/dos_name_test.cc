/*
 * Checks the 8.3 rule on a table of paths, and checks that a name breaking it ends the process
 * with exit code 1 and the DOS-format message on the console.
 */
#include "console/dos_name.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/in_process.h"

namespace trelvan {
namespace {

TEST(IsDosNameTest, EightThreeRule) {
  struct Case {
    std::string path;
    bool expected;
  } cases[] = {
      {"", true},
      {"ABCDEFGH.TXT", true},
      {"ABCDEFGHI", false},
      {"NAME.TEXT", false},
      {"C:\\DIR\\ABCDEFGH.ABC", true},
      {"C:ABCDEFGH", false},
      {"A/B/C/D/E", false},
      {"..\\..\\X.Y", true},
      {"A.B.C", true},
      {"ABCDEFGH", true},
      {"NAME.ABC.ABCD", false},
      {"NAME.ABCD\\X", false},
      // A backslash ends an extension: the next level has 8 again.
      {"DIR.EXT\\ABCDEFGH", true},
      {"ABCDEFGH\\ABCDEFGHI", false},
      {"\\\\", true},
      {"EIGHT CH", true},
  };
  // Only a backslash splits levels, so "A/B/C/D/E" and "C:ABCDEFGH" each count as one run of nine
  // or ten characters and fail.
  for (const Case& c : cases) EXPECT_EQ(IsDosName(c.path), c.expected) << c.path;
}

TEST(IsDosNameTest, RequireDosNameEndsTheRunWithMessage35) {
  // A name within the rule returns, so the in-process run does not exit.
  EXPECT_FALSE(RunInProcess([] { RequireDosName("SUB\\ABCDEFGH.TXT"); }).exited);
  InProcessOutcome outcome = RunInProcess([] { RequireDosName("SUB\\LONGFILENAME.TXT"); });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.console,
            "\r\nSorry, patch contains filenames not in DOS format, use another platform to "
            "apply.\r\n");
}

}  // namespace
}  // namespace trelvan
