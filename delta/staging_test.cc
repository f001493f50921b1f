/*
 * Exercises MakeTempName, CreateTempFile and ExtractToFile against a scratch directory whose TMP
 * subdirectory is made the temp directory before each test. Paths handed to the program use the
 * directory's Dos form, while direct calls such as symlink and stat use its Host form. Tests that
 * extract write their patch bytes to a file opened as g_container.patch_file, which TearDown
 * closes.
 */
#include "delta/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "container/container.h"
#include "platform/scratch.h"
#include "testing/in_process.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

class StagingTest : public ::testing::Test {
 protected:
  // Each test starts with an empty TMP, and g_temp_directory gets the trailing backslash that
  // MakeTempName expects.
  void SetUp() override {
    std::filesystem::create_directory(dir_.Host("TMP"));
    g_temp_directory = dir_.Dos("TMP") + "\\";
  }
  void TearDown() override { CloseFile(&g_container.patch_file); }

  std::string Temp(const std::string& name) const { return "TMP/" + name; }

  void OpenPatch(const std::string& bytes) {
    dir_.Write("PATCH.BIN", bytes);
    ASSERT_TRUE(OpenFile(dir_.Dos("PATCH.BIN"), &g_container.patch_file));
  }

  // The link's target is a host path that need not exist, so this can plant a dangling link as
  // well as one to a real file.
  void Plant(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), dir_.Host(Temp(name)).c_str()), 0);
  }

  // The buffer is one byte larger than the file and is then cut to what ReadFile returned. A read
  // past the file's end therefore shows up as a mismatch instead of being hidden by the size.
  std::string ReadAll(File* file) {
    std::string bytes(static_cast<size_t>(FileSize(*file)) + 1, '\0');
    bytes.resize(static_cast<size_t>(ReadFile(file, bytes.data(), static_cast<int32_t>(bytes.size()))));
    return bytes;
  }

  ScratchDirectory dir_;
};

// KVQ0, KVQ1 and KVQ5 are taken, so the first free counter is 2. Once KVQ2 to KVQ4 are taken by a
// directory and two links, the counter skips the file at KVQ5 and lands on 6.
TEST_F(StagingTest, TempNameIsTheFirstFreeCounterWhateverTakesTheOthers) {
  dir_.Write(Temp("KVQ0"), "x");
  dir_.Write(Temp("KVQ1"), "x");
  dir_.Write(Temp("KVQ5"), "x");
  EXPECT_EQ(MakeTempName(g_temp_directory), g_temp_directory + "KVQ2");

  std::filesystem::create_directory(dir_.Host(Temp("KVQ2")));  // a directory
  Plant(dir_.Host("NOWHERE"), "KVQ3");                          // a dangling link
  Plant(dir_.Host(Temp("KVQ0")), "KVQ4");                       // a link to a file
  EXPECT_EQ(MakeTempName(g_temp_directory), g_temp_directory + "KVQ6");

  // Only the name as the program writes it is taken: another file that
  // differs in case is left to itself, and finding that out reads no
  // directory listing.
  dir_.Write(Temp("kvq6"), "x");
  EXPECT_EQ(MakeTempName(g_temp_directory), g_temp_directory + "KVQ6");
}

// Named temporary files go to a directory of the run's own in the temp
// directory, which no other user may enter.
TEST_F(StagingTest, TempFilesAreCreatedInOrderAndNamesAreUsedAgain) {
  dir_.Write(Temp("KVQ0"), "another program's");
  // The run's own directory is named KVQ0.TEMP even though a file already holds KVQ0, and counting
  // inside it starts again at 0.
  const std::string own = g_temp_directory + "KVQ0.TEMP\\";
  File first, second, third;
  std::string name;
  ASSERT_TRUE(CreateTempFile(&first, &name));
  EXPECT_EQ(name, own + "KVQ0");
  ASSERT_TRUE(CreateTempFile(&second, &name));
  EXPECT_EQ(name, own + "KVQ1");
  CloseFile(&first);
  // Deleting KVQ0 while KVQ1 is still open frees that name, so the third draw takes KVQ0 again.
  ASSERT_TRUE(DeleteFile(own + "KVQ0"));
  ASSERT_TRUE(CreateTempFile(&third, &name));
  EXPECT_EQ(name, own + "KVQ0");
  CloseFile(&second);
  CloseFile(&third);
  struct stat status;
  ASSERT_EQ(stat(dir_.Host(Temp("KVQ0.TEMP")).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);

  // Only the run's directory goes; the other program's KVQ0 beside it must survive.
  RemoveScratchFiles();
  EXPECT_FALSE(dir_.Exists(Temp("KVQ0.TEMP")));
  EXPECT_EQ(dir_.Read(Temp("KVQ0")), "another program's");
}

// Someone who can write to a shared temp directory plants links under the
// names the program will use; nothing may be written through them.
TEST_F(StagingTest, PlantedLinksAreNeverWrittenThrough) {
  dir_.Write("VICTIM", "precious");
  Plant(dir_.Host("VICTIM"), "KVQ0");
  Plant(dir_.Host("NEWVICTIM"), "KVQ1");
  OpenPatch("0123456789");

  File file;
  std::string name;
  // The links planted at KVQ0 and KVQ1 in TMP do not affect names inside the run's own directory.
  ASSERT_TRUE(CreateTempFile(&file, &name));
  EXPECT_EQ(name, g_temp_directory + "KVQ0.TEMP\\KVQ0");
  CloseFile(&file);
  RemoveScratchFiles();

  // Both names exist as links, one of them dangling, so each extraction must fail as a taken name.
  // VICTIM must keep its bytes, and NEWVICTIM must not be created.
  EXPECT_FALSE(ExtractToFile(2, &file, g_temp_directory + "KVQ0"));
  EXPECT_FALSE(ExtractToFile(2, &file, g_temp_directory + "KVQ1"));
  EXPECT_EQ(dir_.Read("VICTIM"), "precious");
  EXPECT_FALSE(std::filesystem::exists(dir_.Host("NEWVICTIM")));
}

TEST_F(StagingTest, ExtractCopiesTheNextBytesOfThePatchAndRewinds) {
  std::string patch(700000, '\0');
  // The bytes depend on their position, so a chunk copied from the wrong offset would not compare
  // equal.
  for (size_t i = 0; i < patch.size(); ++i) patch[i] = static_cast<char>(i * 7 + i / 251);
  OpenPatch(patch);
  // Starting at offset 5, the 600000-byte copy leaves the patch at 600005 and rewinds the output
  // to 0.
  ASSERT_TRUE(SeekFile(&g_container.patch_file, 5));

  File file;
  ASSERT_TRUE(ExtractToFile(600000, &file, dir_.Dos("OUT")));
  EXPECT_EQ(FilePosition(g_container.patch_file), 600005);
  EXPECT_EQ(FilePosition(file), 0);
  EXPECT_TRUE(ReadAll(&file) == patch.substr(5, 600000));
  CloseFile(&file);

  // A zero count leaves the patch position unchanged. The file only appears under its name once
  // NamePendingFile is called.
  ASSERT_TRUE(ExtractToFile(0, &file, dir_.Dos("EMPTY")));
  EXPECT_EQ(FilePosition(g_container.patch_file), 600005);
  EXPECT_EQ(FileSize(file), 0);
  ASSERT_TRUE(NamePendingFile(&file, dir_.Dos("EMPTY")));
  CloseFile(&file);
  EXPECT_TRUE(dir_.Exists("EMPTY"));
  EXPECT_EQ(dir_.Read("EMPTY"), "");
}

TEST_F(StagingTest, ExtractFailsWhenThePatchIsShortOrTheNameIsTaken) {
  OpenPatch("0123456789");
  File file;
  // The patch holds 10 bytes, so asking for 11 fails; the file is closed in case it was created.
  EXPECT_FALSE(ExtractToFile(11, &file, dir_.Dos("SHORT")));
  CloseFile(&file);

  dir_.Write("TAKEN", "kept");
  // The failed extraction may have moved the patch position, so the test seeks back to the start.
  ASSERT_TRUE(SeekFile(&g_container.patch_file, 0));
  EXPECT_FALSE(ExtractToFile(3, &file, dir_.Dos("TAKEN")));
  EXPECT_EQ(dir_.Read("TAKEN"), "kept");
}

TEST_F(StagingTest, AMissingTempDirectoryFailsInsteadOfDrawingForever) {
  g_temp_directory = dir_.Dos("MISSING") + "\\";
  File file;
  std::string name;
  // The directory cannot be made, so the bounded redraws must give up and leave the file closed.
  EXPECT_FALSE(CreateTempFile(&file, &name));
  EXPECT_FALSE(IsOpen(file));
}

TEST_F(StagingTest, ATempNameIsNeverCutToFit) {
  // 251 characters plus "KVQ0" makes 255, which is allowed. One more character gives 256, which
  // ends the run with the path message.
  g_temp_directory = std::string(251, 'T');
  EXPECT_EQ(MakeTempName(g_temp_directory), std::string(251, 'T') + "KVQ0");
  g_temp_directory = std::string(252, 'T');
  EXPECT_EQ(FatalOutput([] { MakeTempName(g_temp_directory); }),
            "\r\nError, path longer than 255 characters!\r\n");
}

}  // namespace
}  // namespace trelvan
