#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/path.h"
#include "platform/scratch.h"
#include "testing/full_disk.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// Every path below root, sorted.
std::vector<std::string> EntriesBelow(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    entries.push_back(entry.path().string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

class FileTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& name) const { return dir_.Host(name); }
  std::string Dos(const std::string& name) const { return dir_.Dos(name); }

  ScratchDirectory dir_;
};

TEST_F(FileTest, ReadOnlyFilesCannotBeRecreatedOrDeletedUntilCleared) {
  dir_.Write("RO.TXT", "old");
  chmod(Host("RO.TXT").c_str(), 0444);
  File file;
  EXPECT_FALSE(CreateFile(Dos("RO.TXT"), &file));
  EXPECT_FALSE(DeleteFile(Dos("RO.TXT")));
  EXPECT_EQ(dir_.Read("RO.TXT"), "old");
  EXPECT_TRUE(OpenFile(Dos("RO.TXT"), &file));
  EXPECT_TRUE(CloseFile(&file));
  EXPECT_TRUE(ClearAttributes(Dos("RO.TXT")));
  EXPECT_TRUE(DeleteFile(Dos("RO.TXT")));
  EXPECT_FALSE(PathExists(Dos("RO.TXT")));
}

// Deleting needs no write permission: a read-only file goes without its mode
// being touched, so another name of it (outside the tree, say) keeps mode
// 0444 all along. A directory is never deleted this way.
TEST_F(FileTest, DeleteEvenReadOnlyLeavesTheModeOfOtherNames) {
  dir_.Write("RO.TXT", "old");
  ASSERT_EQ(link(Host("RO.TXT").c_str(), Host("OUTSIDE").c_str()), 0);
  ASSERT_EQ(chmod(Host("RO.TXT").c_str(), 0444), 0);
  mkdir(Host("DIR").c_str(), 0755);

  EXPECT_TRUE(DeleteFileEvenReadOnly(Dos("RO.TXT")));
  EXPECT_FALSE(PathExists(Dos("RO.TXT")));
  struct stat status;
  ASSERT_EQ(stat(Host("OUTSIDE").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0444u);
  EXPECT_EQ(dir_.Read("OUTSIDE"), "old");
  EXPECT_FALSE(DeleteFileEvenReadOnly(Dos("RO.TXT")));
  EXPECT_FALSE(DeleteFileEvenReadOnly(Dos("DIR")));
  EXPECT_TRUE(PathExists(Dos("DIR")));
}

TEST_F(FileTest, CreateNewFileRefusesEveryExistingKindOfName) {
  dir_.Write("FILE", "x");
  mkdir(Host("DIR").c_str(), 0755);
  ASSERT_EQ(symlink(Host("NOWHERE").c_str(), Host("DANGLING").c_str()), 0);
  ASSERT_EQ(symlink(Host("FILE").c_str(), Host("LINK").c_str()), 0);
  for (const char* name : {"FILE", "DIR", "DANGLING", "LINK"}) {
    File file;
    EXPECT_TRUE(PathExists(Dos(name))) << name;
    EXPECT_FALSE(CreateNewFile(Dos(name), &file)) << name;
  }
  EXPECT_FALSE(PathExists(Dos("NOWHERE")));
  File file;
  EXPECT_TRUE(CreateNewFile(Dos("FRESH"), &file));
  EXPECT_TRUE(CloseFile(&file));
}

// A file, or a link that leads to one, is a file; everything else that has
// a name is not, and a name that exists in no form is nothing. A name is
// found whatever its case.
TEST_F(FileTest, KindOfEntryTellsFilesFromEveryOtherEntry) {
  dir_.Write("file.dat", "x");
  mkdir(Host("DIR").c_str(), 0755);
  ASSERT_EQ(mkfifo(Host("PIPE").c_str(), 0644), 0);
  ASSERT_EQ(symlink(Host("file.dat").c_str(), Host("LINK").c_str()), 0);
  ASSERT_EQ(symlink(Host("DIR").c_str(), Host("DIRLINK").c_str()), 0);
  ASSERT_EQ(symlink(Host("NOWHERE").c_str(), Host("DANGLING").c_str()), 0);
  const struct {
    const char* name;
    EntryKind kind;
  } cases[] = {
      {"FILE.DAT", EntryKind::kFile},    {"LINK", EntryKind::kFile},
      {"DIR", EntryKind::kOther},        {"DIRLINK", EntryKind::kOther},
      {"PIPE", EntryKind::kOther},       {"DANGLING", EntryKind::kOther},
      {"NOWHERE", EntryKind::kNothing},  {"MISSING\\FILE.DAT", EntryKind::kNothing},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KindOfEntry(Dos(c.name)), c.kind) << c.name;
    EXPECT_EQ(IsNonFileEntry(Dos(c.name)), c.kind == EntryKind::kOther) << c.name;
  }
}

// A file without a name, made before the directories of its place exist,
// takes its name there in one step once they are made: never over an entry
// of any kind, and once named it is the run's result, not a scratch file
// that a break would remove.
TEST_F(FileTest, AnUnnamedFileTakesAFreeNameAndKeepsIt) {
  File file;
  ASSERT_TRUE(CreateUnnamedFile(Dos("DEST\\DEEP\\NEW.DAT"), &file));
  ASSERT_TRUE(WriteFile(&file, "new", 3));
  ASSERT_TRUE(MakeDirectory(Dos("DEST")));
  ASSERT_TRUE(MakeDirectory(Dos("DEST\\DEEP")));
  dir_.Write("DEST/DEEP/TAKEN", "x");
  mkdir(Host("DEST/DEEP/DIR").c_str(), 0755);
  ASSERT_EQ(symlink(Host("NOWHERE").c_str(), Host("DEST/DEEP/DANGLING").c_str()), 0);
  for (const char* taken : {"TAKEN", "DIR", "DANGLING"}) {
    EXPECT_FALSE(NameUnnamedFile(&file, Dos(std::string("DEST\\DEEP\\") + taken))) << taken;
  }
  EXPECT_EQ(dir_.Read("DEST/DEEP/TAKEN"), "x");
  EXPECT_FALSE(dir_.Exists("NOWHERE"));

  ASSERT_TRUE(NameUnnamedFile(&file, Dos("DEST\\DEEP\\NEW.DAT")));
  ASSERT_TRUE(CloseFile(&file));
  RemoveScratchFiles();
  EXPECT_EQ(dir_.Read("DEST/DEEP/NEW.DAT"), "new");
}

// A file without a name in a given directory is made there or not at all:
// never in a directory above a missing one, and it leaves no entry behind.
TEST_F(FileTest, AnUnnamedFileInADirectoryIsMadeOnlyThere) {
  mkdir(Host("TMP").c_str(), 0755);
  dir_.Write("FILE.DAT", "x");
  const struct {
    const char* directory;
    bool made;
  } cases[] = {{"TMP\\", true}, {"MISSING\\", false}, {"TMP\\MISSING\\", false},
               {"FILE.DAT\\", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    const std::vector<std::string> before = EntriesBelow(dir_.Host());
    File file;
    ASSERT_EQ(CreateUnnamedFileIn(Dos(c.directory), &file), c.made);
    if (c.made) {
      ASSERT_TRUE(WriteFile(&file, "result", 6));
      char back[6];
      ASSERT_EQ(ReadFileAt(&file, back, 6, 0), 6);
      EXPECT_EQ(std::string(back, 6), "result");
      EXPECT_TRUE(CloseFile(&file));
    }
    EXPECT_EQ(EntriesBelow(dir_.Host()), before);
  }
}

TEST_F(FileTest, OnlyRegularFilesOpenAndAPipeDoesNotBlock) {
  ASSERT_EQ(mkfifo(Host("PIPE").c_str(), 0644), 0);
  mkdir(Host("DIR").c_str(), 0755);
  File file;
  EXPECT_FALSE(OpenFile(Dos("PIPE"), &file));
  EXPECT_FALSE(OpenFile(Dos("DIR"), &file));
  EXPECT_FALSE(CreateFile(Dos("DIR"), &file));
  EXPECT_FALSE(OpenFile(Dos("MISSING"), &file));
  EXPECT_FALSE(IsOpen(file));
}

TEST_F(FileTest, StampSetsTheModificationTimeInLocalTime) {
  File file;
  ASSERT_TRUE(CreateFile(Dos("STAMP.DAT"), &file));
  ASSERT_TRUE(WriteFile(&file, "abc", 3));
  // 1999-12-31 23:59:58: date (19 << 9) | (12 << 5) | 31, time (23 << 11) | (59 << 5) | 29.
  uint16_t date = (19 << 9) | (12 << 5) | 31;
  uint16_t time = (23 << 11) | (59 << 5) | 29;
  ASSERT_TRUE(SetFileStamp(&file, (static_cast<uint32_t>(date) << 16) | time));
  ASSERT_TRUE(CloseFile(&file));
  struct stat status;
  ASSERT_EQ(stat(Host("STAMP.DAT").c_str(), &status), 0);
  struct tm local;
  localtime_r(&status.st_mtime, &local);
  EXPECT_EQ(local.tm_year, 99);
  EXPECT_EQ(local.tm_mon, 11);
  EXPECT_EQ(local.tm_mday, 31);
  EXPECT_EQ(local.tm_hour, 23);
  EXPECT_EQ(local.tm_min, 59);
  EXPECT_EQ(local.tm_sec, 58);
  EXPECT_EQ(dir_.Read("STAMP.DAT"), "abc");
}

// Replacing takes the place of a plain file in one step, but a directory or
// a read-only file in the way is refused and left as it was.
TEST_F(FileTest, ReplaceTakesOnlyTheNameOfAWritableFile) {
  dir_.Write("NEW", "new");
  EXPECT_TRUE(ReplaceFile(Dos("NEW"), Dos("MISSING")));
  EXPECT_EQ(dir_.Read("MISSING"), "new");

  dir_.Write("NEW", "newer");
  EXPECT_TRUE(ReplaceFile(Dos("NEW"), Dos("MISSING")));
  EXPECT_EQ(dir_.Read("MISSING"), "newer");
  EXPECT_FALSE(PathExists(Dos("NEW")));

  dir_.Write("NEW", "new");
  dir_.Write("LOCKED", "old");
  chmod(Host("LOCKED").c_str(), 0444);
  ASSERT_EQ(mkdir(Host("DIR").c_str(), 0777), 0);
  EXPECT_FALSE(ReplaceFile(Dos("NEW"), Dos("LOCKED")));
  EXPECT_FALSE(ReplaceFile(Dos("NEW"), Dos("DIR")));
  EXPECT_EQ(dir_.Read("LOCKED"), "old");
  EXPECT_EQ(dir_.Read("NEW"), "new");
}

TEST_F(FileTest, MakeDirectoryFailsWhenItExists) {
  EXPECT_TRUE(MakeDirectory(Dos("NEW")));
  EXPECT_FALSE(MakeDirectory(Dos("NEW")));
  EXPECT_FALSE(DeleteFile(Dos("NEW")));
}

// A full disk must show as a failed write or close, never as success.
TEST_F(FileTest, AFullDiskIsReportedByWriteOrClose) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    File file;
    if (!CreateFile(Dos("FULL.BIN"), &file)) _exit(2);
    std::vector<uint8_t> data(1000, 7);
    bool ok = true;
    for (int i = 0; i < 150 && ok; ++i) ok = WriteFile(&file, data.data(), 1000);
    ok = CloseFile(&file) && ok;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Bytes copied from file to file where the host cannot copy them itself
// (from a tmpfs of our own, which only root may mount, to another file
// system) come through the process instead, and a copy the disk has no
// room for fails, whichever way it is made.
TEST_F(FileTest, CopiedBytesCrossFileSystemsAndFailOnAFullDisk) {
  std::string bytes(300000, 0);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  dir_.Write("SOURCE.BIN", bytes);
  const std::string other = Host("OTHER");
  std::filesystem::create_directories(other);
  const bool mounted = mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1048576") == 0;
  if (mounted) dir_.Write("OTHER/SOURCE.BIN", bytes);
  File from, to;
  ASSERT_TRUE(OpenFile(Dos(mounted ? "OTHER\\SOURCE.BIN" : "SOURCE.BIN"), &from));
  ASSERT_TRUE(CreateFile(Dos("COPY.BIN"), &to));
  EXPECT_TRUE(CopyFileBytes(&from, 1000, &to, 250000));
  ASSERT_TRUE(CloseFile(&to));
  EXPECT_EQ(dir_.Read("COPY.BIN"), bytes.substr(1000, 250000));

  const InProcessOutcome full = RunWithFileSizeLimit(100000, [&] {
    File same, copy;
    if (!OpenFile(Dos("SOURCE.BIN"), &same) || !CreateFile(Dos("FULL.BIN"), &copy)) _exit(2);
    _exit(CopyFileBytes(&same, 0, &copy, 250000) ? 0 : 1);
  });
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(std::filesystem::file_size(Host("FULL.BIN")), 100000u);
  CloseFile(&from);
  if (mounted) umount2(other.c_str(), MNT_DETACH);
  if (!mounted) GTEST_SKIP() << "no tmpfs of our own to copy from";
}

// Room set aside takes disk blocks and leaves the size as it is; room the
// file system does not have is refused (shown on a tmpfs of 256 KiB, which
// only root may mount).
TEST_F(FileTest, RoomSetAsideKeepsTheSizeAndIsRefusedWhereTheDiskHasNone) {
  File file;
  ASSERT_TRUE(CreateFile(Dos("ROOM.BIN"), &file));
  ASSERT_TRUE(WriteFile(&file, "abcde", 5));
  ASSERT_TRUE(ReserveFileSpace(&file, 1 << 20));
  EXPECT_EQ(FileSize(file), 5);
  struct stat status;
  ASSERT_EQ(fstat(file.fd, &status), 0);
  EXPECT_GE(status.st_blocks * 512, 1 << 20);
  ASSERT_TRUE(CloseFile(&file));
  EXPECT_EQ(std::filesystem::file_size(Host("ROOM.BIN")), 5u);

  const std::string small = Host("SMALL");
  std::filesystem::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=262144") != 0) {
    GTEST_SKIP() << "no tmpfs of our own to fill";
  }
  ASSERT_TRUE(CreateFile(Dos("SMALL\\ROOM.BIN"), &file));
  EXPECT_FALSE(ReserveFileSpace(&file, 1 << 20));
  EXPECT_TRUE(ReserveFileSpace(&file, 64 << 10));
  CloseFile(&file);
  umount2(small.c_str(), MNT_DETACH);
}

// The entries a file system can still take, as the room plan sees them: a
// tmpfs of 8 inodes has 7 left beside its root, one fewer once a file is
// made, and a path still to be made below it is on it; a tmpfs that makes
// inodes as it needs them sets no limit. Only root may mount one.
TEST_F(FileTest, FreeEntriesOfAFileSystem) {
  const std::string small = Host("SMALL");
  std::filesystem::create_directories(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=262144,nr_inodes=8") != 0) {
    GTEST_SKIP() << "no tmpfs of our own to count";
  }
  FileSystemSpace space;
  ASSERT_TRUE(SpaceOfFileSystem(Dos("SMALL"), &space));
  EXPECT_EQ(space.free_entries, 7);
  File file;
  ASSERT_TRUE(CreateFile(Dos("SMALL\\ONE.BIN"), &file));
  CloseFile(&file);
  FileSystemSpace below;
  ASSERT_TRUE(SpaceOfFileSystem(Dos("SMALL\\NEW\\TWO.BIN"), &below));
  EXPECT_EQ(below.id, space.id);
  EXPECT_EQ(below.free_entries, 6);
  umount2(small.c_str(), MNT_DETACH);

  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=262144,nr_inodes=0"), 0);
  ASSERT_TRUE(SpaceOfFileSystem(Dos("SMALL"), &space));
  EXPECT_EQ(space.free_entries, FileSystemSpace::kNoEntryLimit);
  umount2(small.c_str(), MNT_DETACH);
}

// Whoever may rename in the temp directory can move the run's own directory
// away and put another in its place: the names below it still reach the
// directory the run made, which only its user may enter, and the way out
// removes that one, where it was moved, and nothing of the other's.
TEST_F(FileTest, TheScratchDirectoryIsReachedWhereverItIsMoved) {
  std::filesystem::create_directories(Host("TMP"));
  std::string own;
  ASSERT_TRUE(ScratchDirectoryIn(Dos("TMP") + "\\", &own));
  struct stat status;
  ASSERT_EQ(stat(Host("TMP/KVQ0.TEMP").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  File file;
  ASSERT_TRUE(CreateOwnScratchFile(own + "KVQ0", &file));
  ASSERT_TRUE(WriteFile(&file, "ours", 4));
  ASSERT_TRUE(CloseFile(&file));

  std::filesystem::rename(Host("TMP/KVQ0.TEMP"), Host("TMP/MOVED"));
  dir_.Write("TMP/KVQ0.TEMP/KVQ0", "theirs");
  ASSERT_TRUE(OpenFile(own + "KVQ0", &file));
  char bytes[8] = {};
  EXPECT_EQ(ReadFile(&file, bytes, sizeof(bytes)), 4);
  EXPECT_EQ(std::string(bytes), "ours");
  CloseFile(&file);

  RemoveScratchFiles();
  EXPECT_EQ(EntriesBelow(Host("TMP")),
            (std::vector<std::string>{Host("TMP/KVQ0.TEMP"), Host("TMP/KVQ0.TEMP/KVQ0")}));
  EXPECT_EQ(dir_.Read("TMP/KVQ0.TEMP/KVQ0"), "theirs");
}

}  // namespace
}  // namespace trelvan
