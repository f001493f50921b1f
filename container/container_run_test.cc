// Refused containers as the user meets them: the real program on a
// terminal, its console, its standard output and its exit code.
#include <gtest/gtest.h>

#include <string>

#include "testing/container_writer.h"
#include "testing/run_scenario.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

using namespace std::string_literals;

// The size check comes first, so text.size() - end.size() is only computed when it cannot wrap
// below zero.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Each case writes PATCH.PAT, or leaves it out when the bytes are empty, and runs the program on
// PATCH.PAT and the OLD directory under a terminal. Only the end of the console is compared, so
// any info text or prompt shown earlier does not break the match.
TEST(ContainerRunTest, RefusedContainersEndTheRunOnTheConsole) {
  const std::string corrupted = "Error, patch is corrupted!\r\n";
  // keep_step_count keeps the count of 21 as written, one more than the 20 rows the step table
  // holds.
  EntryLayout too_many_steps = PatchedEntry("F.DAT");
  too_many_steps.header.step_count = 21;
  too_many_steps.keep_step_count = true;
  struct Case {
    std::string what;
    std::string patch;  // bytes of PATCH.PAT; none when empty
    std::string console_end;
    // True only where the refusal comes at an entry, after the frame was accepted and its info
    // text shown with the key prompt.
    bool info_shown;
  } cases[] = {
      {"missing", "", "\r\nError, can't open file \"PATCH.PAT\" for reading!\r\n", false},
      {"too short", "\x43\x84\x7F\x3E", "\r\nError, \"PATCH.PAT\" unreadable or not a patchfile.\r\n",
       false},
      {"header magic", ContainerBytes({.info_text = "INFO", .header_magic = 0}),
       "\r\nError, \"PATCH.PAT\" no patchfile.\r\n", false},
      {"version 191", ContainerBytes({.info_text = "INFO", .version = 191}),
       "\r\nError, this version of Trelvan can't apply this patch!\r\nFind appropiate version at"s +
           TRELVAN_DOWNLOAD_SITE + "/corvanta/trelv191.htm\r\n",
       false},
      {"member named as the run's own files",
       ContainerBytes({.info_text = "INFO", .entries = {PatchedEntry("Long Name\\KVQ0.SWAP")}}),
       "\r\nSorry, patch contains filenames not in DOS format, use another platform to apply.\r\n",
       true},
      {"member leaves the tree",
       ContainerBytes({.info_text = "INFO", .entries = {EmbeddedEntry("..\\EVIL.TXT", "x")}}),
       corrupted, true},
      {"21 steps", ContainerBytes({.info_text = "INFO", .entries = {too_many_steps}}), corrupted,
       true},
      {"unknown kind", ContainerBytes({.info_text = "INFO", .entries = {RawKindEntry(3)}}),
       corrupted, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    dir.Write("OLD/KEEP.DAT", "untouched");
    if (!c.patch.empty()) dir.Write("PATCH.PAT", c.patch);
    RunResult result = RunUnderTerminal(DiskRun(dir, "", {"PATCH.PAT", "OLD"}));
    // Every refusal, at the frame or at an entry, ends with exit code 1.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(EndsWith(result.console, c.console_end)) << result.console;
    EXPECT_EQ(result.console.find("INFO\r\nPlease press any key... ") != std::string::npos,
              c.info_shown)
        << result.console;
    EXPECT_EQ(result.standard_output, "");
    // The tree given to the run must stay as it was after any refusal.
    EXPECT_EQ(dir.Read("OLD/KEEP.DAT"), "untouched");
  }
}

}  // namespace
}  // namespace trelvan
