#include "install/install.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "container/entry.h"
#include "testing/file_checks.h"
#include "testing/full_disk.h"
#include "testing/run_scenario.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// 1999-12-31 23:59:58 as a DOS date and time.
constexpr uint16_t kFileDate = (19 << 9) | (12 << 5) | 31;
constexpr uint16_t kFileTime = (23 << 11) | (59 << 5) | 29;
constexpr char kStampText[] = "1999-12-31 23:59:58";

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

// The permission bits of a file in the scratch directory.
mode_t Mode(const ScratchDirectory& dir, const std::string& name) {
  struct stat status;
  return stat(dir.Host(name).c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Tree mode, member SUB\FILE.DAT, backup directory BACKUP, destination DEST
// inside a scratch directory; the verified result is TMP/KVQ0.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings = RunSettings();
    g_settings.source_path = g_settings.destination_path = dir_.Dos("DEST");
    g_container.tree_mode = true;
    g_container.backup_directory = "BACKUP";
    UseMember("SUB\\FILE.DAT");
    g_entry.header.file_date = kFileDate;
    g_entry.header.file_time = kFileTime;
  }

  void UseMember(const std::string& member) {
    g_entry.member_name = member;
    g_entry.target_path = g_settings.destination_path + "\\" + member;
  }

  void UseSingleFile(const std::string& target) {
    g_container.tree_mode = false;
    g_settings.source_path = g_settings.destination_path = dir_.Dos(target);
    g_entry.member_name = g_entry.target_path = dir_.Dos(target);
  }

  // Installs the result, which the entry records as its new version.
  InProcessOutcome Install(bool up_to_date = false) {
    RecordResultAsNewVersion();
    return RunInProcess([&] { InstallEntry(result_, up_to_date); });
  }

  void RecordResultAsNewVersion() { RecordNewVersion(ReadDos(result_)); }

  static std::string ReadDos(const std::string& path) {
    File file;
    if (!OpenFile(path, &file)) return std::string();
    std::string bytes(static_cast<size_t>(FileSize(file)), '\0');
    const int32_t got = ReadFile(&file, bytes.data(), static_cast<int32_t>(bytes.size()));
    CloseFile(&file);
    return got == static_cast<int32_t>(bytes.size()) ? bytes : std::string();
  }

  static void RecordNewVersion(const std::string& bytes) {
    g_entry.header.new_size = static_cast<uint32_t>(bytes.size());
    g_entry.header.new_crc = ChecksumOf(bytes);
    g_entry.skip = SkipRange();
  }

  ScratchDirectory dir_;
  std::string result_ = dir_.Dos("TMP/KVQ0");
};

TEST_F(InstallTest, OldTargetMovesToBackupAndTheNewOneIsStamped) {
  dir_.Write("DEST/SUB/FILE.DAT", "old");
  dir_.Write("TMP/KVQ0", "new");

  const InProcessOutcome outcome = Install();

  EXPECT_FALSE(outcome.exited) << outcome.console;
  EXPECT_EQ(FilesUnder(dir_, "DEST"),
            (std::vector<std::string>{"BACKUP/SUB/FILE.DAT", "SUB/FILE.DAT"}));
  EXPECT_EQ(dir_.Read("DEST/BACKUP/SUB/FILE.DAT"), "old");
  EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "new");
  EXPECT_EQ(ModifiedText(dir_, "DEST/SUB/FILE.DAT"), kStampText);
  EXPECT_EQ(dir_.Read("TMP/KVQ0"), "new");
}

TEST_F(InstallTest, ReadOnlyOlderBackupGivesWay) {
  dir_.Write("DEST/BACKUP/SUB/FILE.DAT", "older");
  MakeReadOnly(dir_, "DEST/BACKUP/SUB/FILE.DAT");
  dir_.Write("DEST/SUB/FILE.DAT", "old");
  dir_.Write("TMP/KVQ0", "new");

  EXPECT_FALSE(Install().exited);
  EXPECT_EQ(dir_.Read("DEST/BACKUP/SUB/FILE.DAT"), "old");
  EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "new");
}

// The backup is the old version as it was, read-only included: moving the
// new version onto a read-only target changes nothing of the old file.
TEST_F(InstallTest, BackupOfAReadOnlyTargetIsReadOnly) {
  dir_.Write("DEST/SUB/FILE.DAT", "old");
  ASSERT_EQ(chmod(dir_.Host("DEST/SUB/FILE.DAT").c_str(), 0554), 0);
  dir_.Write("TMP/KVQ0", "new");

  EXPECT_FALSE(Install().exited);
  EXPECT_EQ(dir_.Read("DEST/BACKUP/SUB/FILE.DAT"), "old");
  EXPECT_EQ(Mode(dir_, "DEST/BACKUP/SUB/FILE.DAT"), 0554u);
  EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "new");
}

// An older backup that shares its file with a name outside the tree (a hard
// link) gives way without that file changing: it keeps its bytes and its
// read-only mode.
TEST_F(InstallTest, OlderBackupGivesWayWithoutChangingItsOtherName) {
  dir_.Write("ELSEWHERE/SHARED.DAT", "older");
  std::filesystem::create_directories(dir_.Host("DEST/BACKUP/SUB"));
  std::filesystem::create_hard_link(dir_.Host("ELSEWHERE/SHARED.DAT"),
                                    dir_.Host("DEST/BACKUP/SUB/FILE.DAT"));
  MakeReadOnly(dir_, "ELSEWHERE/SHARED.DAT");
  dir_.Write("DEST/SUB/FILE.DAT", "old");
  dir_.Write("TMP/KVQ0", "new");

  EXPECT_FALSE(Install().exited);
  EXPECT_EQ(dir_.Read("DEST/BACKUP/SUB/FILE.DAT"), "old");
  EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "new");
  EXPECT_EQ(dir_.Read("ELSEWHERE/SHARED.DAT"), "older");
  EXPECT_EQ(Mode(dir_, "ELSEWHERE/SHARED.DAT"), 0444u);
}

TEST_F(InstallTest, MissingTargetIsWrittenWithItsDirectoriesAndNoBackup) {
  dir_.Write("TMP/KVQ0", "new");

  EXPECT_FALSE(Install().exited);
  EXPECT_EQ(FilesUnder(dir_, "DEST"), std::vector<std::string>{"SUB/FILE.DAT"});
  EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "new");
  EXPECT_EQ(ModifiedText(dir_, "DEST/SUB/FILE.DAT"), kStampText);
}

// An up-to-date member is its own result: in place it is left alone, with its
// own date; elsewhere it is copied only where the target is missing.
TEST_F(InstallTest, UpToDateMemberIsCopiedOnlyWhereTheTargetIsMissing) {
  dir_.Write("SRC/SUB/FILE.DAT", "newest");
  result_ = dir_.Dos("SRC/SUB/FILE.DAT");
  const std::string own_date = ModifiedText(dir_, "SRC/SUB/FILE.DAT");

  g_settings.source_path = dir_.Dos("SRC");
  g_settings.destination_path = dir_.Dos("SRC");
  UseMember("SUB\\FILE.DAT");
  EXPECT_FALSE(Install(true).exited);
  EXPECT_EQ(FilesUnder(dir_, "SRC"), std::vector<std::string>{"SUB/FILE.DAT"});
  EXPECT_EQ(ModifiedText(dir_, "SRC/SUB/FILE.DAT"), own_date);

  g_settings.destination_path = dir_.Dos("DEST");
  UseMember("SUB\\FILE.DAT");
  EXPECT_FALSE(Install(true).exited);
  EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "newest");
  EXPECT_EQ(ModifiedText(dir_, "DEST/SUB/FILE.DAT"), kStampText);

  dir_.Write("DEST/SUB/FILE.DAT", "someone else's");
  EXPECT_FALSE(Install(true).exited);
  EXPECT_EQ(FilesUnder(dir_, "DEST"), std::vector<std::string>{"SUB/FILE.DAT"});
  EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "someone else's");
}

// What takes the target's place is exactly the version that was verified: a
// result whose bytes changed after its check (another program wrote into
// it) ends the run with message 12, and the target and its backup slot are
// as they were.
TEST_F(InstallTest, ResultChangedAfterItsCheckIsNotInstalled) {
  for (const char* changed : {"NEW", "new!", ""}) {
    SCOPED_TRACE(changed);
    dir_.Write("DEST/SUB/FILE.DAT", "old");
    dir_.Write("TMP/KVQ0", changed);
    RecordNewVersion("new");

    const InProcessOutcome outcome = RunInProcess([&] { InstallEntry(result_, false); });

    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.console, FatalLine(kChecksumMismatch));
    EXPECT_EQ(FilesUnder(dir_, "DEST"), std::vector<std::string>{"SUB/FILE.DAT"});
    EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "old");
  }
}

// The copy goes in pieces of 1024 bytes: a piece boundary must neither lose
// nor repeat a byte.
TEST_F(InstallTest, CopyIsWholeAtEveryPieceBoundary) {
  for (size_t size : {0, 1, 1023, 1024, 1025, 2048, 70001}) {
    SCOPED_TRACE(size);
    const std::string content = Pattern(size);
    dir_.Write("TMP/KVQ0", content);
    UseMember("F" + std::to_string(size) + ".DAT");

    EXPECT_FALSE(Install().exited);
    const std::string target = "DEST/F" + std::to_string(size) + ".DAT";
    EXPECT_EQ(dir_.Read(target), content);
    EXPECT_EQ(ModifiedText(dir_, target), kStampText);
  }
}

// Every failure ends the run with its message, leaves no half-made file, and
// leaves the old version either in place or in the backup directory.
TEST_F(InstallTest, FailuresEndTheRunAndKeepTheOldVersion) {
  const struct Case {
    const char* name;
    const char* in_the_way;  // a file or directory put where it blocks
    bool is_directory;
    bool with_result;
    int message;
    const char* old_version_at;  // where "old" must be afterwards, or nullptr
  } cases[] = {
      {"backup directory is a file", "DEST/BACKUP", false, true, kBackupAccessDenied,
       "DEST/SUB/FILE.DAT"},
      {"backup member is a directory", "DEST/BACKUP/SUB/FILE.DAT", true, true,
       kBackupAccessDenied, "DEST/SUB/FILE.DAT"},
      {"result file is missing", nullptr, false, false, kOpeningTempFailed,
       "DEST/SUB/FILE.DAT"},
      {"target is a directory", "DEST/SUB/FILE.DAT", true, true, kCopyingTempFailed, nullptr},
      {"target's directory is a file", "DEST/SUB", false, true, kCopyingTempFailed, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    g_settings.destination_path = dir.Dos("DEST");
    UseMember("SUB\\FILE.DAT");
    result_ = dir.Dos("TMP/KVQ0");
    if (c.with_result) dir.Write("TMP/KVQ0", "new");
    if (c.old_version_at != nullptr) dir.Write("DEST/SUB/FILE.DAT", "old");
    if (c.in_the_way != nullptr && c.is_directory) {
      std::filesystem::create_directories(dir.Host(c.in_the_way));
    } else if (c.in_the_way != nullptr) {
      dir.Write(c.in_the_way, "in the way");
    }

    const InProcessOutcome outcome = Install();

    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_code, kExitError);
    EXPECT_EQ(outcome.console, FatalLine(c.message));
    if (c.old_version_at != nullptr) {
      EXPECT_EQ(dir.Read(c.old_version_at), "old");
    }
    if (c.in_the_way != nullptr && !c.is_directory) {
      EXPECT_EQ(dir.Read(c.in_the_way), "in the way");
    }
    for (const std::string& name : FilesUnder(dir, "DEST")) {
      EXPECT_EQ(name.find(".SWAP"), std::string::npos) << name;
    }
  }
}

// A target whose path takes all 255 characters is installed like any other,
// although the name the new version is first written under beside it is
// longer than the target's own.
TEST_F(InstallTest, TargetPathOfTheFullLengthIsInstalled) {
  // DEST/DDDDDDDD/.../EEE: 253 characters as the program sees it.
  std::string destination = "DEST";
  while (dir_.Dos(destination).size() + 9 <= 253) destination += "/DDDDDDDD";
  destination += "/" + std::string(253 - dir_.Dos(destination).size() - 1, 'E');
  ASSERT_EQ(dir_.Dos(destination).size(), 253u);
  std::filesystem::create_directories(dir_.Host(destination));
  dir_.Write("TMP/KVQ0", "new");

  for (bool tree_mode : {true, false}) {
    SCOPED_TRACE(tree_mode ? "tree mode" : "single-file mode");
    const std::string target = destination + "/A";
    std::filesystem::remove(dir_.Host(target));
    if (tree_mode) {
      g_settings.destination_path = dir_.Dos(destination);
      UseMember("A");
    } else {
      UseSingleFile(target);
    }
    ASSERT_EQ(g_entry.target_path.size(), 255u);

    const InProcessOutcome outcome = Install();

    EXPECT_FALSE(outcome.exited) << outcome.console;
    EXPECT_EQ(dir_.Read(target), "new");
  }
}

// A backup directory that leads back to the target's own directory would make
// the older backup that gives way the target itself: the move is refused and
// the old version stays where it is.
TEST_F(InstallTest, BackupPathThatIsTheTargetItselfIsRefused) {
  for (const char* backup : {"", ".", ".\\.", "LOOP"}) {
    SCOPED_TRACE(std::string("backup directory \"") + backup + "\"");
    ScratchDirectory dir;
    g_settings.destination_path = dir.Dos("DEST");
    g_container.backup_directory = backup;
    UseMember("FILE.DAT");
    result_ = dir.Dos("TMP/KVQ0");
    dir.Write("TMP/KVQ0", "new");
    dir.Write("DEST/FILE.DAT", "old");
    std::filesystem::create_directory_symlink(".", dir.Host("DEST/LOOP"));

    const InProcessOutcome outcome = Install();

    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.console, FatalLine(kBackupAccessDenied));
    EXPECT_EQ(dir.Read("DEST/FILE.DAT"), "old");
  }
}

// An older backup that is another name of the same file (a hard link, as a
// snapshot copy makes them) is a backup like any other: it gives way.
TEST_F(InstallTest, HardLinkedOlderBackupGivesWay) {
  UseMember("FILE.DAT");
  dir_.Write("DEST/FILE.DAT", "old");
  std::filesystem::create_directories(dir_.Host("DEST/BACKUP"));
  std::filesystem::create_hard_link(dir_.Host("DEST/FILE.DAT"), dir_.Host("DEST/BACKUP/FILE.DAT"));
  dir_.Write("TMP/KVQ0", "new");

  const InProcessOutcome outcome = Install();

  EXPECT_FALSE(outcome.exited) << outcome.console;
  EXPECT_EQ(dir_.Read("DEST/BACKUP/FILE.DAT"), "old");
  EXPECT_EQ(dir_.Read("DEST/FILE.DAT"), "new");
}

// Single-file mode: the old file, read-only or not, gives way only to a
// complete new version; there is no backup.
TEST_F(InstallTest, SingleFileTargetIsReplacedInPlace) {
  dir_.Write("OLD.DAT", "old");
  MakeReadOnly(dir_, "OLD.DAT");
  dir_.Write("TMP/KVQ0", "new");
  UseSingleFile("OLD.DAT");

  EXPECT_FALSE(Install().exited);
  EXPECT_EQ(FilesUnder(dir_), (std::vector<std::string>{"OLD.DAT", "TMP/KVQ0"}));
  EXPECT_EQ(dir_.Read("OLD.DAT"), "new");
  EXPECT_EQ(ModifiedText(dir_, "OLD.DAT"), kStampText);
}

// Where the old file cannot be replaced the run must not go on as if it had
// been: message 11, and nothing changed.
TEST_F(InstallTest, SingleFileTargetThatCannotBeReplacedIsAFailure) {
  std::filesystem::create_directories(dir_.Host("OLD.DAT"));
  dir_.Write("TMP/KVQ0", "new");
  UseSingleFile("OLD.DAT");

  const InProcessOutcome outcome = Install();

  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.console, FatalLine(kCopyingTempFailed));
  EXPECT_EQ(FilesUnder(dir_), std::vector<std::string>{"TMP/KVQ0"});
}

// A disk that fills during the copy: message 11, no partial file anywhere,
// and the user's old version still there.
TEST_F(InstallTest, FullDiskKeepsTheOldVersion) {
  const std::string big = Pattern(300000);
  {
    SCOPED_TRACE("tree mode");
    dir_.Write("DEST/SUB/FILE.DAT", "old");
    dir_.Write("TMP/KVQ0", big);
    const InProcessOutcome outcome =
        RunWithFileSizeLimit(100000, [&] {
          RecordResultAsNewVersion();
          InstallEntry(result_, false);
        });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_code, kExitError);
    EXPECT_EQ(outcome.console, FatalLine(kCopyingTempFailed));
    EXPECT_EQ(FilesUnder(dir_, "DEST"), std::vector<std::string>{"SUB/FILE.DAT"});
    EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "old");
  }
  {
    SCOPED_TRACE("single-file mode");
    dir_.Write("OLD.DAT", "old");
    UseSingleFile("OLD.DAT");
    const InProcessOutcome outcome =
        RunWithFileSizeLimit(100000, [&] {
          RecordResultAsNewVersion();
          InstallEntry(result_, false);
        });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.console, FatalLine(kCopyingTempFailed));
    EXPECT_EQ(dir_.Read("OLD.DAT"), "old");
    EXPECT_EQ(FilesUnder(dir_, ""),
              (std::vector<std::string>{"DEST/SUB/FILE.DAT", "OLD.DAT", "TMP/KVQ0"}));
  }
}

// The old version is put into the backup directory without being taken
// from the target. Where the backup directory is on another file system, so
// that no link can be made, it becomes a copy with the old version's
// contents, permissions and modification time.
TEST_F(InstallTest, BackupOnAnotherFileSystemIsACopyOfTheOldVersion) {
  char other_file_system[] = "/dev/shm/trelvan-backup-XXXXXX";
  struct stat shm_status, dir_status;
  if (mkdtemp(other_file_system) == nullptr) GTEST_SKIP() << "needs /dev/shm";
  stat(other_file_system, &shm_status);
  stat(dir_.Host().c_str(), &dir_status);
  if (shm_status.st_dev == dir_status.st_dev) {
    std::filesystem::remove_all(other_file_system);
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  dir_.Write("DEST/SUB/FILE.DAT", "old");
  chmod(dir_.Host("DEST/SUB/FILE.DAT").c_str(), 0751);
  const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 123456789}};
  utimensat(AT_FDCWD, dir_.Host("DEST/SUB/FILE.DAT").c_str(), old_times, 0);
  std::filesystem::create_directory_symlink(other_file_system, dir_.Host("DEST/BACKUP"));
  dir_.Write("TMP/KVQ0", "new");

  const InProcessOutcome outcome = Install();

  EXPECT_FALSE(outcome.exited) << outcome.console;
  EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "new");
  EXPECT_EQ(dir_.Read("DEST/BACKUP/SUB/FILE.DAT"), "old");
  struct stat backup;
  ASSERT_EQ(stat(dir_.Host("DEST/BACKUP/SUB/FILE.DAT").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_mode & 07777, 0751u);
  EXPECT_EQ(backup.st_mtim.tv_sec, old_times[1].tv_sec);
  EXPECT_EQ(backup.st_mtim.tv_nsec, old_times[1].tv_nsec);
  EXPECT_EQ(FilesUnder(dir_, "DEST/BACKUP"), std::vector<std::string>{"SUB/FILE.DAT"});
  std::filesystem::remove_all(other_file_system);
}

// A target that cannot be replaced (here an immutable file, which can be
// neither linked nor renamed over): its old version has gone into the
// backup directory as a copy, the new version cannot take its name, and the
// run ends with message 11, the target as it was and nothing of the new
// version left.
TEST_F(InstallTest, TargetThatCannotBeReplacedStaysAsItWas) {
  dir_.Write("DEST/SUB/FILE.DAT", "old");
  const std::string target = dir_.Host("DEST/SUB/FILE.DAT");
  if (system(("chattr +i '" + target + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs chattr and the right to make a file immutable";
  }
  dir_.Write("TMP/KVQ0", "new");

  const InProcessOutcome outcome = Install();
  EXPECT_EQ(system(("chattr -i '" + target + "'").c_str()), 0);

  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.console, FatalLine(kCopyingTempFailed));
  EXPECT_EQ(dir_.Read("DEST/SUB/FILE.DAT"), "old");
  EXPECT_EQ(FilesUnder(dir_, "DEST"),
            (std::vector<std::string>{"BACKUP/SUB/FILE.DAT", "SUB/FILE.DAT"}));
}

}  // namespace
}  // namespace trelvan
