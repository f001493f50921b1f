#include "platform/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"
#include "testing/file_checks.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// What the run made and still holds goes; what it deleted, or moved to
// another name (a new version that took its target's place, a backup copy
// renamed into its slot), is no longer its to remove.
TEST(ScratchTest, RemovalTakesWhatTheRunStillHoldsAndNothingItMovedOn) {
  ScratchDirectory dir;
  dir.Write("DEST/OLD.DAT", "the user's file");
  std::filesystem::create_directories(dir.Host("TMP"));
  const std::vector<std::string> names = {"TMP/KVQ0", "TMP/KVQ1", "TMP/KVQ2", "DEST/KVQ0.NEW",
                                          "DEST/KVQ1.NEW"};
  for (const std::string& name : names) {
    File file;
    ASSERT_TRUE(CreateScratchFile(dir.Dos(name), &file)) << name;
    ASSERT_TRUE(WriteFile(&file, "x", 1));
    ASSERT_TRUE(CloseFile(&file));
  }
  File pending;
  ASSERT_TRUE(CreatePendingFile(dir.Dos("DEST/KVQ2.NEW"), &pending));
  ASSERT_TRUE(NamePendingFile(&pending, dir.Dos("DEST/KVQ2.NEW")));
  ASSERT_TRUE(CloseFile(&pending));

  ASSERT_TRUE(DeleteFile(dir.Dos("TMP/KVQ1")));
  ASSERT_TRUE(RenameFile(dir.Dos("DEST/KVQ0.NEW"), dir.Dos("DEST/NEW.DAT")));
  ASSERT_TRUE(ReplaceFileEvenReadOnly(dir.Dos("DEST/KVQ2.NEW"), dir.Dos("DEST/OLD.DAT")));
  dir.Write("TMP/KVQ1", "another program's file of a name the run gave up");

  RemoveScratchFiles();

  EXPECT_EQ(FilesUnder(dir), (std::vector<std::string>{"DEST/NEW.DAT", "DEST/OLD.DAT", "TMP/KVQ1"}));
  RemoveScratchFiles();
  EXPECT_EQ(FilesUnder(dir).size(), 3u);
}

// A scratch name that another file of the run takes over (a new version or
// an embedded file renamed onto it) is no longer the run's to remove, and a
// scratch file moved to another own name is still the run's under that name.
TEST(ScratchTest, NameTakenOverByARenameIsHandedOver) {
  ScratchDirectory dir;
  for (const char* name : {"KVQ0", "KVQ1", "KVQ2"}) {
    File file;
    ASSERT_TRUE(CreateScratchFile(dir.Dos(name), &file)) << name;
    ASSERT_TRUE(CloseFile(&file));
  }
  ASSERT_TRUE(ReplaceFile(dir.Dos("KVQ1"), dir.Dos("KVQ0")));
  ASSERT_TRUE(RenameScratchFile(dir.Dos("KVQ2"), dir.Dos("KVQ2.KEPT")));
  EXPECT_FALSE(RenameScratchFile(dir.Dos("KVQ2.KEPT"), dir.Dos("KVQ0")));

  RemoveScratchFiles();

  EXPECT_EQ(FilesUnder(dir), std::vector<std::string>{"KVQ0"});
}

// A file made by CreatePendingFile that never gets its name leaves nothing
// behind once it is closed.
TEST(ScratchTest, PendingFileThatIsNeverNamedLeavesNothing) {
  ScratchDirectory dir;
  File pending;
  ASSERT_TRUE(CreatePendingFile(dir.Dos("KVQ0.NEW"), &pending));
  ASSERT_TRUE(WriteFile(&pending, "new version", 11));
  ASSERT_TRUE(CloseFile(&pending));
  RemoveScratchFiles();
  EXPECT_EQ(FilesUnder(dir), std::vector<std::string>{});
}

// Scratch files that need a name go to a directory of the run's own, one
// for each temp directory; the way out removes it with what is left in it.
TEST(ScratchTest, TheScratchDirectoryGoesWithItsFiles) {
  ScratchDirectory dir;
  dir.Write("KVQ0.TEMP", "another program's file of that name");
  std::string own, again;
  ASSERT_TRUE(ScratchDirectoryIn(dir.Dos() + "\\", &own));
  EXPECT_EQ(own, dir.Dos("KVQ1.TEMP") + "\\");
  ASSERT_TRUE(ScratchDirectoryIn(dir.Dos() + "\\", &again));
  EXPECT_EQ(again, own);
  File file;
  ASSERT_TRUE(CreateOwnScratchFile(own + "KVQ0", &file));
  ASSERT_TRUE(CloseFile(&file));
  EXPECT_EQ(FilesUnder(dir), (std::vector<std::string>{"KVQ0.TEMP", "KVQ1.TEMP/KVQ0"}));

  RemoveScratchFiles();

  EXPECT_EQ(FilesUnder(dir), std::vector<std::string>{"KVQ0.TEMP"});
  EXPECT_FALSE(dir.Exists("KVQ1.TEMP"));
}

}  // namespace
}  // namespace trelvan
