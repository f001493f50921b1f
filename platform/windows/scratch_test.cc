/*
 * Checks that ExitProcess, run in-process, deletes the run's scratch files, including one still
 * open and a copy of a read-only file, while a scratch file renamed into place and the copied file
 * keep their content and attributes.
 */
#include "platform/scratch.h"

#include <gtest/gtest.h>

#include "platform/terminal.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"
#include "testing/in_process.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// Every way out removes the run's scratch files, also a read-only copy; a
// file moved into place is the user's and stays.
TEST(WindowsScratchTest, TheWayOutRemovesScratchFilesAndLeavesTheirTargets) {
  ScratchDirectory dir;
  dir.Write("TARGET", "old");
  const std::wstring target = WideFromDos(dir.Dos("TARGET"));
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  File open_file, placed;
  ASSERT_TRUE(CopyFileWithTimes(dir.Dos("TARGET"), dir.Dos("COPY")));
  ASSERT_TRUE(CreateScratchFile(dir.Dos("OPEN.TMP"), &open_file));
  ASSERT_TRUE(CreateScratchFile(dir.Dos("PLACED.TMP"), &placed));
  ASSERT_TRUE(CloseFile(&placed));
  ASSERT_TRUE(RenameFile(dir.Dos("PLACED.TMP"), dir.Dos("PLACED")));
  // A scratch file whose name already exists is refused.
  EXPECT_FALSE(CreateScratchFile(dir.Dos("OPEN.TMP"), &placed));

  // OPEN.TMP is still held open when ExitProcess runs, and is checked only after its handle is
  // closed.
  InProcessOutcome outcome = RunInProcess([] { ExitProcess(1); });
  EXPECT_TRUE(outcome.exited);
  CloseFile(&open_file);
  EXPECT_FALSE(dir.Exists("COPY"));
  EXPECT_FALSE(dir.Exists("OPEN.TMP"));
  EXPECT_TRUE(dir.Exists("PLACED"));
  EXPECT_EQ(dir.Read("TARGET"), "old");
  EXPECT_NE(GetFileAttributesW(target.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // Clears read-only so the scratch directory's clean-up can delete TARGET.
  SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace trelvan
