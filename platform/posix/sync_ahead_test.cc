#include "platform/sync_ahead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// An open file whose sync fails: a pipe cannot be synced. The file is the
// pipe's first end, the lowest descriptor of the two.
struct UnsyncableFile {
  UnsyncableFile() {
    EXPECT_EQ(pipe(ends), 0);
    file.fd = ends[0];
  }
  ~UnsyncableFile() {
    close(ends[1]);
    if (file.fd >= 0) close(file.fd);
  }
  int ends[2] = {-1, -1};
  File file;
};

// Each file handed back is durable, whichever thread synced it, and a sync
// that fails is reported for its own file alone, however far ahead the
// workers are.
TEST(SyncAheadTest, EachFileHandedBackIsSyncedOrReportsItsFailure) {
  ScratchDirectory dir;
  UnsyncableFile broken;
  std::vector<File> files(6);
  std::vector<const File*> ahead;
  for (size_t i = 0; i < files.size(); ++i) {
    ASSERT_TRUE(CreateNewFile(dir.Dos("F" + std::to_string(i)), &files[i]));
    ASSERT_TRUE(WriteFile(&files[i], "new", 3));
    ASSERT_TRUE(ParkFile(&files[i]));
    ahead.push_back(&files[i]);
    if (i == 2) ahead.push_back(&broken.file);
  }
  StartSyncAhead(ahead, 3);
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_TRUE(SyncFileAhead(&files[i])) << i;
    if (i == 2) {
      EXPECT_FALSE(SyncFileAhead(&broken.file));
    }
    EXPECT_TRUE(CloseFile(&files[i]));
  }
  File other;
  ASSERT_TRUE(CreateNewFile(dir.Dos("OTHER"), &other));
  EXPECT_TRUE(SyncFileAhead(&other));
  EXPECT_TRUE(CloseFile(&other));
}

}  // namespace
}  // namespace trelvan
