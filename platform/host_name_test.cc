/*
 * Checks both functions against tables of cases: PortableLevelFault against one expected fault per
 * level, and IsHostName against an expected answer for each host, picked at compile time by
 * _WIN32.
 */
#include "platform/host_name.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvan {
namespace {

// "..." ends in a dot and is neither "." nor "..", so it is faulted. "\xE4" passes, since only
// bytes 0x01 to 0x1F and the seven listed characters count.
TEST(PortableLevelFaultTest, WhatEveryHostWithLongNamesHolds) {
  struct Case {
    std::string level;
    LevelFault expected;
  } cases[] = {
      {"update-2026.pat", LevelFault::kNone},
      {"Program Files", LevelFault::kNone},
      {std::string(255, 'x'), LevelFault::kNone},
      {std::string(256, 'x'), LevelFault::kTooLong},
      {".", LevelFault::kNone},
      {"..", LevelFault::kNone},
      {"", LevelFault::kNone},
      {".profile", LevelFault::kNone},
      {"x\xE4" "y", LevelFault::kNone},
      {"NAME.", LevelFault::kDotOrBlankAtEnd},
      {"NAME ", LevelFault::kDotOrBlankAtEnd},
      {"...", LevelFault::kDotOrBlankAtEnd},
      {"A:B", LevelFault::kCharacter},
      {"WHAT?", LevelFault::kCharacter},
      {"STAR*", LevelFault::kCharacter},
      {"<A>", LevelFault::kCharacter},
      {"\"Q\"", LevelFault::kCharacter},
      {"A|B", LevelFault::kCharacter},
      {"TAB\tX", LevelFault::kCharacter},
      {"\x1F", LevelFault::kCharacter},
  };
  // The level is streamed into the failure message, so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(PortableLevelFault(c.level), c.expected) << c.level;
}

// Typed paths as the command line gives them ("/" already "\") and names of
// a patch: long levels pass on both hosts, a level of more than 255
// characters on neither; Windows also refuses what it cannot hold or drops.
TEST(IsHostNameTest, LongLevelsAndWhatTheHostRefuses) {
  // At 256 characters, one past kMaxLevelLength, this level fails on both hosts wherever it stands
  // in the path.
  const std::string long_level(256, 'L');
  // The empty path and ".\..\X" pass on both hosts, since empty levels, "." and ".." carry no
  // fault.
  struct Case {
    std::string path;
    bool on_posix;
    bool on_windows;
  } cases[] = {
      {"C:\\Program Files\\Game\\update-2026.pat", true, true},
      {"..\\Downloads\\a rather long file name.data", true, true},
      {"\\\\server\\share\\dir", true, true},
      {"\\\\?\\C:\\Long Directory\\x", true, true},
      {"c:relative name", true, true},
      {"\\" + std::string(255, 'L'), true, true},
      {"\\" + long_level, false, false},
      {long_level + "\\X", false, false},
      {"C:\\DIR\\WHAT?", true, false},
      {"C:\\DIR\\A:B", true, false},
      {"NAME.\\X", true, false},
      {"SUB\\NAME ", true, false},
      {"A\x01" "B", true, false},
      {".\\..\\X", true, true},
      {"", true, true},
  };
  // Each build checks one column only, so the other host's answers go unchecked in it.
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(IsHostName(c.path), c.on_windows) << c.path;
#else
    EXPECT_EQ(IsHostName(c.path), c.on_posix) << c.path;
#endif
  }
}

}  // namespace
}  // namespace trelvan
