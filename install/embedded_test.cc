#include "install/embedded.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "container/embedded.h"
#include "container/entry.h"
#include "container/format.h"
#include "platform/file.h"
#include "testing/file_checks.h"
#include "testing/full_disk.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// 2001-02-03 04:05:06 as a DOS date and time.
constexpr uint16_t kFileDate = (21 << 9) | (2 << 5) | 3;
constexpr uint16_t kFileTime = (4 << 11) | (5 << 5) | 3;
constexpr char kStampText[] = "2001-02-03 04:05:06";
constexpr char kNextEntry[] = "NEXT";

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 13 + 5);
  return bytes;
}

// The rest of an embedded-file entry as the patch file holds it after the
// member name: header, data, then whatever follows.
std::string EmbeddedEntry(uint32_t data_length, const std::string& data,
                          const std::string& after = kNextEntry) {
  EmbeddedHeader header;
  header.data_length = data_length;
  header.file_date = kFileDate;
  header.file_time = kFileTime;
  uint8_t bytes[kEmbeddedHeaderSize];
  EncodeEmbeddedHeader(header, bytes);
  return std::string(reinterpret_cast<char*>(bytes), kEmbeddedHeaderSize) + data + after;
}

class EmbeddedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings = RunSettings();
    g_settings.destination_path = dir_.Dos("DEST");
    g_container.tree_mode = true;
    g_container.backup_directory = "BACKUP";
    UseMember("SUB\\DEEP\\F.DAT");
  }
  void TearDown() override { CloseFile(&g_container.patch_file); }

  void UseMember(const std::string& member) {
    g_entry.member_name = member;
    g_entry.embedded_target_path = g_settings.destination_path + "\\" + member;
  }

  void OpenPatch(const std::string& bytes) {
    CloseFile(&g_container.patch_file);
    dir_.Write("PATCH.BIN", bytes);
    ASSERT_TRUE(OpenFile(dir_.Dos("PATCH.BIN"), &g_container.patch_file));
  }

  // The bytes of the patch file from its position on.
  std::string RestOfPatch() {
    std::string rest(64, '\0');
    const int32_t got = ReadFile(&g_container.patch_file, rest.data(), 64);
    rest.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return rest;
  }

  ScratchDirectory dir_;
};

// Directories along the path are made (the destination too), the data is
// written whole across piece boundaries, stamped, and the patch file is left
// at the next entry.
TEST_F(EmbeddedTest, WritesTheFileWithItsDirectoriesAndStamp) {
  for (size_t size : {0, 1, 500, 501, 502, 5000}) {
    SCOPED_TRACE(size);
    UseMember("SUB\\DEEP\\F" + std::to_string(size) + ".DAT");
    const std::string data = Pattern(size);
    OpenPatch(EmbeddedEntry(static_cast<uint32_t>(size), data));

    const InProcessOutcome outcome = RunInProcess([] { ExtractEmbeddedFile(); });

    EXPECT_FALSE(outcome.exited) << outcome.console;
    const std::string file = "DEST/SUB/DEEP/F" + std::to_string(size) + ".DAT";
    EXPECT_EQ(dir_.Read(file), data);
    EXPECT_EQ(ModifiedText(dir_, file), kStampText);
    EXPECT_EQ(RestOfPatch(), kNextEntry);
  }
  EXPECT_EQ(FilesUnder(dir_, "DEST").size(), 6u);
}

// A file of the user's in the way is overwritten as it stands (an
// executable stays executable); unless it already holds exactly the new
// bytes, its old contents are kept in the backup directory first, as a
// replaced file is.
TEST_F(EmbeddedTest, ExistingFileIsReplacedAndKeptUnlessItHoldsTheNewBytes) {
  const struct Case {
    const char* old_contents;
    bool kept;
  } cases[] = {{"old contents", true}, {"neu", true}, {"new", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.old_contents);
    ScratchDirectory dir;
    g_settings.destination_path = dir.Dos("DEST");
    g_container.backup_directory = "BACKUP";
    UseMember("F.DAT");
    dir.Write("DEST/F.DAT", c.old_contents);
    ASSERT_EQ(chmod(dir.Host("DEST/F.DAT").c_str(), 0751), 0);
    CloseFile(&g_container.patch_file);
    dir.Write("PATCH.BIN", EmbeddedEntry(3, "new"));
    ASSERT_TRUE(OpenFile(dir.Dos("PATCH.BIN"), &g_container.patch_file));

    EXPECT_FALSE(RunInProcess([] { ExtractEmbeddedFile(); }).exited);

    EXPECT_EQ(dir.Read("DEST/F.DAT"), "new");
    EXPECT_EQ(RestOfPatch(), kNextEntry);
    struct stat status;
    ASSERT_EQ(stat(dir.Host("DEST/F.DAT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0751u);
    const std::vector<std::string> files =
        c.kept ? std::vector<std::string>{"BACKUP/F.DAT", "F.DAT"} : std::vector<std::string>{"F.DAT"};
    EXPECT_EQ(FilesUnder(dir, "DEST"), files);
    if (c.kept) {
      EXPECT_EQ(dir.Read("DEST/BACKUP/F.DAT"), c.old_contents);
    }
  }
}

// A check only passes over the data, even data that runs past the end of the
// patch file; nothing is made.
TEST_F(EmbeddedTest, CheckPassesOverTheDataAndMakesNothing) {
  OpenPatch(EmbeddedEntry(5, "12345"));
  EXPECT_FALSE(RunInProcess([] { PassOverEmbeddedFile(); }).exited);
  EXPECT_EQ(RestOfPatch(), kNextEntry);

  OpenPatch(EmbeddedEntry(1000, "short", ""));
  EXPECT_FALSE(RunInProcess([] { PassOverEmbeddedFile(); }).exited);
  EXPECT_FALSE(dir_.Exists("DEST"));
}

// Every failure ends the run with its message and leaves a file that was in
// the way as it was, with no partial file beside it.
TEST_F(EmbeddedTest, FailuresEndTheRunAndLeaveTheOldFile) {
  const struct Case {
    const char* name;
    std::string patch;
    bool read_only_in_the_way;
    bool directory_in_the_way;
    int message;
  } cases[] = {
      {"read-only file in the way", EmbeddedEntry(3, "new"), true, false, kWritingEmbeddedFailed},
      {"directory in the way", EmbeddedEntry(3, "new"), false, true, kWritingEmbeddedFailed},
      {"data runs past the patch", EmbeddedEntry(1000, "new", ""), false, false,
       kWritingEmbeddedFailed},
      {"header cut short", EmbeddedEntry(3, "new").substr(0, 7), false, false,
       kReadingPatchFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    g_settings.destination_path = dir.Dos("DEST");
    UseMember("F.DAT");
    CloseFile(&g_container.patch_file);
    dir.Write("PATCH.BIN", c.patch);
    ASSERT_TRUE(OpenFile(dir.Dos("PATCH.BIN"), &g_container.patch_file));
    if (c.read_only_in_the_way) {
      dir.Write("DEST/F.DAT", "old");
      MakeReadOnly(dir, "DEST/F.DAT");
    }
    if (c.directory_in_the_way) std::filesystem::create_directories(dir.Host("DEST/F.DAT"));

    const InProcessOutcome outcome = RunInProcess([] { ExtractEmbeddedFile(); });

    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_code, kExitError);
    EXPECT_EQ(outcome.console, FatalLine(c.message));
    const std::vector<std::string> expected =
        c.read_only_in_the_way ? std::vector<std::string>{"F.DAT"} : std::vector<std::string>{};
    EXPECT_EQ(FilesUnder(dir, "DEST"), expected);
    if (c.read_only_in_the_way) {
      EXPECT_EQ(dir.Read("DEST/F.DAT"), "old");
    }
  }
}

TEST_F(EmbeddedTest, FullDiskLeavesTheOldFileInPlace) {
  UseMember("F.DAT");
  dir_.Write("DEST/F.DAT", "old");
  OpenPatch(EmbeddedEntry(300000, Pattern(300000)));

  const InProcessOutcome outcome =
      RunWithFileSizeLimit(100000, [] { ExtractEmbeddedFile(); });

  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, kExitError);
  EXPECT_EQ(outcome.console, FatalLine(kWritingEmbeddedFailed));
  EXPECT_EQ(FilesUnder(dir_, "DEST"), std::vector<std::string>{"F.DAT"});
  EXPECT_EQ(dir_.Read("DEST/F.DAT"), "old");
}

}  // namespace
}  // namespace trelvan
