#include "install/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/file_checks.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

TEST(FileOpsTest, FileExistsOnlyForAFileThatOpens) {
  ScratchDirectory dir;
  dir.Write("FILE.DAT", "x");
  dir.Write("LOCKED.DAT", "x");
  MakeReadOnly(dir, "LOCKED.DAT");
  ASSERT_EQ(mkdir(dir.Host("DIR").c_str(), 0777), 0);
  ASSERT_EQ(symlink("NOWHERE", dir.Host("DANGLING").c_str()), 0);

  EXPECT_TRUE(FileExists(dir.Dos("FILE.DAT")));
  EXPECT_TRUE(FileExists(dir.Dos("LOCKED.DAT")));
  EXPECT_FALSE(FileExists(dir.Dos("DIR")));
  EXPECT_FALSE(FileExists(dir.Dos("MISSING.DAT")));
  EXPECT_FALSE(FileExists(dir.Dos("DANGLING")));
}

// A read-only file goes, and another name of it keeps its mode; a directory
// stays.
TEST(FileOpsTest, RemoveFileDeletesReadOnlyFilesButLeavesDirectories) {
  ScratchDirectory dir;
  dir.Write("LOCKED.DAT", "x");
  ASSERT_EQ(link(dir.Host("LOCKED.DAT").c_str(), dir.Host("OTHER.DAT").c_str()), 0);
  MakeReadOnly(dir, "LOCKED.DAT");
  ASSERT_EQ(mkdir(dir.Host("DIR").c_str(), 0777), 0);

  RemoveFile(dir.Dos("LOCKED.DAT"));
  RemoveFile(dir.Dos("DIR"));
  RemoveFile(dir.Dos("MISSING.DAT"));
  EXPECT_FALSE(dir.Exists("LOCKED.DAT"));
  EXPECT_TRUE(dir.Exists("DIR"));
  struct stat status;
  ASSERT_EQ(stat(dir.Host("OTHER.DAT").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & S_IWUSR, 0u);
}

// A link is removed as a link: the file it leads to, wherever that is, keeps
// its contents and its read-only attribute.
TEST(FileOpsTest, RemoveFileOfALinkLeavesWhatItLeadsTo) {
  ScratchDirectory dir;
  dir.Write("ELSEWHERE/LOCKED.DAT", "x");
  MakeReadOnly(dir, "ELSEWHERE/LOCKED.DAT");
  ASSERT_EQ(symlink(dir.Host("ELSEWHERE/LOCKED.DAT").c_str(), dir.Host("LINK.DAT").c_str()), 0);

  RemoveFile(dir.Dos("LINK.DAT"));

  struct stat status;
  EXPECT_NE(lstat(dir.Host("LINK.DAT").c_str(), &status), 0);
  ASSERT_EQ(stat(dir.Host("ELSEWHERE/LOCKED.DAT").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(dir.Read("ELSEWHERE/LOCKED.DAT"), "x");
}

// Both separators count, every prefix is made shortest first, the last part
// never; a level that is in the way as a file stops only the levels below it.
TEST(FileOpsTest, MakeParentDirsMakesEveryLevelButTheLast) {
  ScratchDirectory dir;
  MakeParentDirs(dir.Dos("A") + "/B\\C");
  struct stat status;
  ASSERT_EQ(stat(dir.Host("A/B").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_FALSE(dir.Exists("A/B/C"));
  MakeParentDirs(dir.Dos("A\\B\\D\\X.DAT"));
  ASSERT_EQ(stat(dir.Host("A/B/D").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_FALSE(dir.Exists("A/B/D/X.DAT"));

  dir.Write("FILE", "x");
  MakeParentDirs(dir.Dos("FILE") + "\\SUB\\X.DAT");
  EXPECT_EQ(dir.Read("FILE"), "x");
}

TEST(FileOpsTest, DirectoryOfKeepsTheSeparator) {
  const struct {
    const char* path;
    const char* directory;
  } cases[] = {
      {"C:\\DIR\\FILE.DAT", "C:\\DIR\\"},
      {"SUB/FILE.DAT", "SUB/"},
      {"C:FILE.DAT", "C:"},
      {"FILE.DAT", ""},
      {"\\FILE.DAT", "\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
}

// Any entry of the name makes it taken, also a dangling link, so the name
// can then be created exclusively.
TEST(FileOpsTest, FreeNameBesideSkipsEveryTakenName) {
  ScratchDirectory dir;
  dir.Write("KVQ0.SWAP", "x");
  ASSERT_EQ(symlink("NOWHERE", dir.Host("KVQ1.SWAP").c_str()), 0);
  ASSERT_EQ(mkdir(dir.Host("KVQ2.SWAP").c_str(), 0777), 0);
  EXPECT_EQ(FreeNameBeside(dir.Dos("TARGET.DAT")), dir.Dos("KVQ3.SWAP"));
}

// Only the names FreeNameBeside gives are taken for the run's own.
TEST(FileOpsTest, IsNameBesideKnowsOnlyTheRunsOwnNames) {
  const struct {
    const char* name;
    bool own;
  } cases[] = {{"KVQ0.SWAP", true},  {"KVQ12.SWAP", true}, {"KVQ.SWAP", false},
               {"KVQ1A.SWAP", false}, {"kvq0.swap", false}, {"KVQ0.NEW", false},
               {"XKVQ0.SWAP", false}, {"KVQ0.SWAPX", false}};
  for (const auto& c : cases) EXPECT_EQ(IsNameBeside(c.name), c.own) << c.name;
}

}  // namespace
}  // namespace trelvan
