#include "platform/path.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
