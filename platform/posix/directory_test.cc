#include "platform/directory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace trelvan {
namespace {

namespace fs = std::filesystem;

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the made name over the X's in place, so pattern holds the real path
    // afterwards; a failed ASSERT ends SetUp and the test.
    char pattern[] = "/tmp/trelvan-directory-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // Overwrite set to 1 so a drive D taken from the caller's environment never survives into the
    // test.
    setenv("TRELVAN_DRIVE_D", root_.c_str(), 1);
    unsetenv("TRELVAN_DRIVE_E");
  }
  void TearDown() override {
    unsetenv("TRELVAN_DRIVE_D");
    // remove_all deletes symbolic links themselves, not what they point to, so the loop link back
    // to the root is safe to leave in place.
    fs::remove_all(root_);
  }

  void MakeFile(const std::string& relative) {
    std::ofstream(root_ + "/" + relative) << "data";
  }

  // Every entry of the listing by name: 'd' for a directory, 'f' for a file,
  // upper case when hidden.
  std::map<std::string, char> ListAll(const std::string& dos_directory) {
    std::map<std::string, char> result;
    Listing listing;
    EXPECT_TRUE(OpenListing(dos_directory, &listing));
    DirectoryEntry entry;
    while (NextEntry(&listing, &entry)) {
      // A name reported twice fails here instead of being folded into one map slot.
      EXPECT_EQ(result.count(entry.name), 0u) << entry.name;
      char kind = entry.is_directory ? 'd' : 'f';
      // Subtracting 32 turns an ASCII lower-case letter into upper case: 'd' (100) becomes 'D'
      // (68).
      result[entry.name] = entry.is_hidden ? static_cast<char>(kind - 32) : kind;
    }
    CloseListing(&listing);
    return result;
  }

  std::string root_;
};

TEST_F(DirectoryTest, ListsFilesAndDirectoriesFollowingLinks) {
  fs::create_directory(root_ + "/SUB");
  fs::create_directory(root_ + "/.hid");
  MakeFile("A.TXT");
  MakeFile(".profile");
  MakeFile("a\\b");
  // Control characters name nothing on DOS, and written on the screen they
  // would move the cursor.
  MakeFile("Icon\r");
  fs::create_directory(root_ + "/new\nline");
  ASSERT_EQ(mkfifo((root_ + "/PIPE").c_str(), 0600), 0);
  fs::create_symlink(root_ + "/A.TXT", root_ + "/FILELINK");
  fs::create_symlink(root_ + "/SUB", root_ + "/DIRLINK");
  fs::create_symlink(root_ + "/MISSING", root_ + "/DANGLING");

  // Left out on purpose: the backslash name, both control-character names, the FIFO (neither file
  // nor directory) and DANGLING, whose target fstatat cannot reach.
  std::map<std::string, char> expected = {
      {"SUB", 'd'},      {".hid", 'D'},     {"A.TXT", 'f'},
      {".profile", 'F'}, {"FILELINK", 'f'}, {"DIRLINK", 'd'},
  };
  EXPECT_EQ(ListAll("D:\\"), expected);
}

TEST_F(DirectoryTest, ResolvesDrivesAndCaseOfLevels) {
  fs::create_directories(root_ + "/games/old");
  MakeFile("games/old/GAME.EXE");
  // The DOS path is upper case while the host levels are lower case; the entry keeps its host
  // spelling.
  EXPECT_EQ(ListAll("D:\\GAMES\\OLD\\"), (std::map<std::string, char>{{"GAME.EXE", 'f'}}));
}

TEST_F(DirectoryTest, MissingOrUnmappedDirectoryListsNothing) {
  MakeFile("FILE");
  // A missing directory, a plain file and an unmapped drive; a Listing that never opened must
  // still answer NextEntry with false and close without effect.
  for (const char* path : {"D:\\NOWHERE\\", "D:\\FILE\\", "E:\\"}) {
    Listing listing;
    EXPECT_FALSE(OpenListing(path, &listing)) << path;
    DirectoryEntry entry;
    EXPECT_FALSE(NextEntry(&listing, &entry)) << path;
    CloseListing(&listing);
  }
}

TEST_F(DirectoryTest, ListingsOfNestedLevelsAreIndependent) {
  fs::create_directory(root_ + "/ONE");
  fs::create_directory(root_ + "/TWO");
  MakeFile("ONE/X");
  Listing outer;
  ASSERT_TRUE(OpenListing("D:\\", &outer));
  int outer_count = 0;
  DirectoryEntry entry;
  while (NextEntry(&outer, &entry)) {
    ++outer_count;
    Listing inner;
    // The inner listing is opened while the outer one is mid-walk; ONE holds X and TWO is empty.
    ASSERT_TRUE(OpenListing("D:\\" + entry.name + "\\", &inner));
    DirectoryEntry inner_entry;
    while (NextEntry(&inner, &inner_entry)) EXPECT_EQ(inner_entry.name, "X");
    CloseListing(&inner);
  }
  EXPECT_EQ(outer_count, 2);
  // Rewinding reuses the same open stream, so the second walk must count the same two entries.
  RewindListing(&outer);
  int again = 0;
  while (NextEntry(&outer, &entry)) ++again;
  EXPECT_EQ(again, 2);
  CloseListing(&outer);
}

TEST_F(DirectoryTest, ListedFileSizeFollowsLinksAndRefusesDirectories) {
  MakeFile("FOUR");  // "data"
  fs::create_directory(root_ + "/SUB");
  fs::create_symlink(root_ + "/FOUR", root_ + "/LINK");
  Listing listing;
  ASSERT_TRUE(OpenListing("D:\\", &listing));
  int64_t size = -1;
  EXPECT_TRUE(ListedFileSize(listing, "FOUR", &size));
  EXPECT_EQ(size, 4);
  // Reset so a stale 4 from the first call cannot pass the link check.
  size = -1;
  EXPECT_TRUE(ListedFileSize(listing, "LINK", &size));
  EXPECT_EQ(size, 4);
  // SUB fails for not being a regular file, MISSING because fstatat finds nothing.
  EXPECT_FALSE(ListedFileSize(listing, "SUB", &size));
  EXPECT_FALSE(ListedFileSize(listing, "MISSING", &size));
  CloseListing(&listing);
}

TEST_F(DirectoryTest, DirectoryIdSeesThroughLinks) {
  fs::create_directory(root_ + "/REAL");
  fs::create_directory(root_ + "/OTHER");
  fs::create_symlink(root_, root_ + "/REAL/LOOP");
  MakeFile("FILE");
  DirectoryId root_id, real_id, other_id, loop_id, unused;
  ASSERT_TRUE(GetDirectoryId("D:\\", &root_id));
  ASSERT_TRUE(GetDirectoryId("D:\\REAL\\", &real_id));
  ASSERT_TRUE(GetDirectoryId("D:\\OTHER\\", &other_id));
  ASSERT_TRUE(GetDirectoryId("D:\\REAL\\LOOP\\", &loop_id));
  // Identities offer only less-than, so equality is tested as neither being less.
  EXPECT_TRUE(real_id < other_id || other_id < real_id);
  EXPECT_FALSE(root_id < loop_id || loop_id < root_id);
  EXPECT_FALSE(GetDirectoryId("D:\\FILE\\", &unused));
  EXPECT_FALSE(GetDirectoryId("D:\\NOWHERE\\", &unused));
  EXPECT_FALSE(GetDirectoryId("E:\\", &unused));
}

// Entries and listings name the directory they lead to, so a walk can tell
// a link back to a directory it has been in.
TEST_F(DirectoryTest, DirectoriesCarryTheirIdentity) {
  fs::create_directory(root_ + "/REAL");
  fs::create_symlink(root_, root_ + "/REAL/LOOP");
  DirectoryId root_id;
  ASSERT_TRUE(GetDirectoryId("D:\\", &root_id));

  Listing listing;
  ASSERT_TRUE(OpenListing("D:\\REAL\\", &listing));
  DirectoryEntry entry;
  ASSERT_TRUE(NextEntry(&listing, &entry));
  EXPECT_EQ(entry.name, "LOOP");
  EXPECT_TRUE(entry.is_directory);
  // The link is followed, so LOOP's identity is the root's and differs from REAL's own.
  EXPECT_FALSE(entry.id < root_id || root_id < entry.id);
  EXPECT_TRUE(entry.id < listing.id || listing.id < entry.id);
  CloseListing(&listing);

  ASSERT_TRUE(OpenListing("D:\\REAL\\LOOP\\", &listing));
  EXPECT_FALSE(listing.id < root_id || root_id < listing.id);
  CloseListing(&listing);
}

TEST_F(DirectoryTest, PseudoFileSystemsAreRecognised) {
  EXPECT_FALSE(IsPseudoFileSystem("D:\\"));
  EXPECT_FALSE(IsPseudoFileSystem("E:\\"));
  struct stat status;
  // Hosts without /proc skip the rest; the drive-less paths below are expected to reach it in
  // either case.
  if (stat("/proc/self", &status) != 0) GTEST_SKIP() << "no /proc here";
  EXPECT_TRUE(IsPseudoFileSystem("\\proc\\"));
  EXPECT_TRUE(IsPseudoFileSystem("\\PROC\\SELF\\"));
  EXPECT_FALSE(IsPseudoFileSystem("\\"));
  Listing listing;
  // OpenListing refuses a pseudo file system, after which NextEntry must report nothing.
  EXPECT_FALSE(OpenListing("\\proc\\", &listing));
  DirectoryEntry entry;
  EXPECT_FALSE(NextEntry(&listing, &entry));
}

}  // namespace
}  // namespace trelvan
