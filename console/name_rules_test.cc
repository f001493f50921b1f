/*
 * Tests the 8.3 count, the run's own names at any level and in any case, and the fatal exit of
 * RequireHostName. The expected refusals for reserved characters, tabs and trailing dots differ
 * between Windows and other hosts.
 */
#include "console/name_rules.h"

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
  // "C:ABCDEFGH" fails because the colon counts as a character, giving ten. "/" is no separator
  // here, so "A/B/C/D/E" is one nine-character run.
  for (const Case& c : cases) EXPECT_EQ(IsDosName(c.path), c.expected) << c.path;
}

TEST(HoldsRunOwnNameTest, TheRunsOwnNamesInAnyCaseAtAnyLevel) {
  struct Case {
    std::string path;
    bool expected;
  } cases[] = {
      {"KVQ0.SWAP", true},       {"SUB\\kvq12.swap", true}, {"KVQ3.KEPT\\X", true},
      {"a/Kvq7.Temp", true},     {"KVQ.SWAP", false},       {"KVQ1X.SWAP", false},
      {"XKVQ1.SWAP", false},     {"KVQ1.SWAPS", false},     {"KVQ1.SWA", false},
      {"KVQ1.SWAP.TXT", false},  {"SWAP\\KVQ1", false},     {"", false},
  };
  // "KVQ.SWAP" has no digit, "XKVQ1.SWAP" lacks the leading prefix, and "KVQ1.SWAP.TXT" does not
  // end with the extension, so none of them match.
  for (const Case& c : cases) EXPECT_EQ(HoldsRunOwnName(c.path), c.expected) << c.path;
}

// Message 35 for what this host cannot hold or the run keeps for itself;
// long names pass.
TEST(RequireHostNameTest, EndsTheRunWithMessage35) {
  // Message 35 with its %n expanded, followed by the CR LF that FatalText adds.
  const std::string kMessage35 =
      "\r\nSorry, patch contains filenames not in DOS format, use another platform to apply.\r\n";
  struct Case {
    std::string name;
    bool refused;
  } cases[] = {
      {"SUB\\ABCDEFGH.TXT", false},
      {"Program Files\\a rather long file name.data", false},
      {std::string(255, 'L') + "\\X", false},
      {"SUB\\KVQ0.SWAP", true},
      {"kvq1.temp\\X", true},
#ifdef _WIN32
      {"WHAT?.TXT", true},
      {"SUB\\NAME.", true},
      {"A|B", true},
      {"TAB\tNAME", true},
#else
      {"WHAT?.TXT", false},
      {"SUB\\NAME.", false},
      {"A|B", false},
      {"TAB\tNAME", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each name runs in its own in-process run, so a refusal's exit does not end the test.
    InProcessOutcome outcome = RunInProcess([&] { RequireHostName(c.name); });
    EXPECT_EQ(outcome.exited, c.refused);
    // A refused name must end the run with code 1 and show exactly message 35.
    if (c.refused) {
      EXPECT_EQ(outcome.exit_code, 1);
      EXPECT_EQ(outcome.console, kMessage35);
    }
  }
}

}  // namespace
}  // namespace trelvan
