#include "platform/path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/file.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("games/Doom.exe", "x");
    setenv("TRELVAN_DRIVE_D", dir_.Host().c_str(), 1);
    unsetenv("TRELVAN_DRIVE_E");
    unsetenv("TRELVAN_DRIVE_C");
  }
  void TearDown() override { unsetenv("TRELVAN_DRIVE_D"); }

  ScratchDirectory dir_;
};

TEST_F(PathTest, DrivesMapToTheirHostDirectories) {
  std::string host;
  ASSERT_TRUE(HostPath("D:\\games\\Doom.exe", &host));
  EXPECT_EQ(host, dir_.Host() + "/games/Doom.exe");
  ASSERT_TRUE(HostPath("d:\\", &host));
  EXPECT_EQ(host, dir_.Host() + "/");
  ASSERT_TRUE(HostPath("C:\\TMP", &host));
  EXPECT_EQ(host, "/tmp");
  EXPECT_FALSE(HostPath("E:\\X", &host));
  EXPECT_FALSE(HostPath("A:\\X", &host));
}

TEST_F(PathTest, LevelsAreFoundWhateverTheirCase) {
  std::string host;
  ASSERT_TRUE(HostPath("D:\\GAMES\\DOOM.EXE", &host));
  EXPECT_EQ(host, dir_.Host() + "/games/Doom.exe");
  // A level that does not exist keeps the case it was given.
  ASSERT_TRUE(HostPath("D:\\GAMES\\NEW\\File.Txt", &host));
  EXPECT_EQ(host, dir_.Host() + "/games/NEW/File.Txt");
}

// A name the program makes itself is taken exactly as given; the levels
// above it are still found whatever their case.
// A directory's names are read once to find names without regard to case,
// and every change after that is seen: those of other programs, made right
// after the names were read, and those of this layer.
TEST_F(PathTest, LookupsWithoutRegardToCaseSeeEveryChange) {
  const std::string games = dir_.Host("games") + "/";
  std::string host;
  ASSERT_TRUE(HostPath("D:\\GAMES\\DOOM.EXE", &host));
  EXPECT_EQ(host, games + "Doom.exe");
  dir_.Write("games/quake.exe", "x");
  ASSERT_TRUE(HostPath("D:\\GAMES\\QUAKE.EXE", &host));
  EXPECT_EQ(host, games + "quake.exe");

  File file;
  ASSERT_TRUE(CreateNewFile("D:\\games\\heretic.exe", &file));
  ASSERT_TRUE(CloseFile(&file));
  ASSERT_TRUE(MakeDirectory("D:\\games\\saves"));
  ASSERT_TRUE(DeleteFile("D:\\games\\quake.exe"));
  ASSERT_TRUE(RenameFile("D:\\games\\Doom.exe", "D:\\games\\doom2.exe"));
  const struct {
    const char* dos;
    const char* expected;  // in games
  } looks[] = {{"D:\\GAMES\\HERETIC.EXE", "heretic.exe"}, {"D:\\GAMES\\SAVES", "saves"},
               {"D:\\GAMES\\QUAKE.EXE", "QUAKE.EXE"},     {"D:\\GAMES\\DOOM.EXE", "DOOM.EXE"},
               {"D:\\GAMES\\DOOM2.EXE", "doom2.exe"}};
  for (const auto& look : looks) {
    ASSERT_TRUE(HostPath(look.dos, &host));
    EXPECT_EQ(host, games + look.expected) << look.dos;
  }
}

// An existing path is taken as it is; elsewhere the lookup stops at the
// first level that exists in no form, and everything below it keeps the
// case it was given, even a name that exists elsewhere. The existing part
// is what the lookup found.
TEST_F(PathTest, EachLevelIsFoundUpToTheFirstThatExistsInNoForm) {
  dir_.Write("games/Maps/e1m1.wad", "x");
  const struct {
    const char* dos;
    const char* expected;  // below the drive's directory
    const char* existing;  // the part found to exist, below it
  } cases[] = {
      {"D:\\games\\Doom.exe", "games/Doom.exe", "games/Doom.exe"},
      {"D:\\GAMES\\MAPS\\E1M1.WAD", "games/Maps/e1m1.wad", "games/Maps/e1m1.wad"},
      {"D:\\GAMES\\Doom.exe", "games/Doom.exe", "games/Doom.exe"},
      {"D:\\games\\MAPS\\", "games/Maps/", "games/Maps"},
      {"D:\\GAMES\\..\\GAMES\\DOOM.EXE", "games/../games/Doom.exe", "games/../games/Doom.exe"},
      {"D:\\GAMES\\MAPS\\E2M1.WAD", "games/Maps/E2M1.WAD", "games/Maps"},
      {"D:\\GAMES\\NEW\\MAPS\\E1M1.WAD", "games/NEW/MAPS/E1M1.WAD", "games"},
      {"D:\\NEW\\GAMES\\DOOM.EXE", "NEW/GAMES/DOOM.EXE", ""},
  };
  for (const auto& c : cases) {
    std::string host;
    size_t existing = 0;
    ASSERT_TRUE(HostPathAndExistingPart(c.dos, &host, &existing)) << c.dos;
    EXPECT_EQ(host, dir_.Host() + "/" + c.expected) << c.dos;
    const std::string found = dir_.Host() + (*c.existing ? std::string("/") + c.existing : "");
    EXPECT_EQ(host.substr(0, existing), found) << c.dos;
    std::string plain;
    ASSERT_TRUE(HostPath(c.dos, &plain));
    EXPECT_EQ(plain, host) << c.dos;
  }
  std::string own;
  ASSERT_TRUE(HostPathOfOwnName("D:\\GAMES\\MAPS\\E1M1.WAD", &own));
  EXPECT_EQ(own, dir_.Host() + "/games/Maps/E1M1.WAD");
}

TEST_F(PathTest, AnOwnNameIsTakenExactly) {
  std::string host;
  ASSERT_TRUE(HostPathOfOwnName("D:\\GAMES\\DOOM.EXE", &host));
  EXPECT_EQ(host, dir_.Host() + "/games/DOOM.EXE");
  ASSERT_TRUE(HostPathOfOwnName("D:\\GAMES\\Doom.exe", &host));
  EXPECT_EQ(host, dir_.Host() + "/games/Doom.exe");
}

TEST_F(PathTest, RelativeAndRootedPaths) {
  std::string host;
  ASSERT_TRUE(HostPath(".\\", &host));
  EXPECT_EQ(host, "./");
  ASSERT_TRUE(HostPath("SUB\\X.DAT", &host));
  EXPECT_EQ(host, "SUB/X.DAT");
  ASSERT_TRUE(HostPath("\\tmp", &host));
  EXPECT_EQ(host, "/tmp");
}

TEST_F(PathTest, APathWithANulByteOrNothingNeverReachesTheSystem) {
  std::string host;
  EXPECT_FALSE(HostPath(std::string("A\0B", 3), &host));
  EXPECT_FALSE(HostPath("", &host));
}

TEST(DosPathFromHostTest, SlashesBecomeBackslashes) {
  EXPECT_EQ(DosPathFromHost("/usr/bin/x"), "\\usr\\bin\\x");
}

}  // namespace
}  // namespace trelvan
