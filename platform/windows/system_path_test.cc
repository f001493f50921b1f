#include "platform/windows/system_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/windows/windows_api.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// Runs each test in a scratch directory as the current directory.
class SystemPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    saved_.resize(size);
    saved_.resize(GetCurrentDirectoryW(size, saved_.data()));
    ASSERT_TRUE(SetCurrentDirectoryW(Here().c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryW(saved_.c_str());
    RemoveMade();
  }

  // Removes the directories a test made below the scratch directory, deepest
  // first, with the files a test may have left in them; by names of the long
  // form written here, since the scratch directory's own clean-up reads no
  // names this long.
  void RemoveMade() {
    const std::wstring here = L"\\\\?\\" + Here() + L"\\";
    for (auto level = made_.rbegin(); level != made_.rend(); ++level) {
      const std::wstring directory = here + std::wstring(level->begin(), level->end()) + L"\\";
      for (const wchar_t* file : {L"FILE.DAT", L"FRESH.DAT", L"BACKUP.DAT"}) {
        DeleteFileW((directory + file).c_str());
      }
      RemoveDirectoryW(directory.c_str());
    }
  }

  // The scratch directory as Win32 writes it, without a final "\".
  std::wstring Here() const {
    wchar_t full[MAX_PATH];
    const std::string host = dir_.Dos();
    const std::wstring wide(host.begin(), host.end());
    const DWORD length = GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
    return std::wstring(full, length);
  }

  ScratchDirectory dir_;
  std::wstring saved_;
  std::vector<std::string> made_;  // directories made, as paths from dir_
};

// Every path comes out absolute, clean and in the "\\?\" form, which the
// system takes as it stands; devices and "\\?\" paths are left as they are.
TEST_F(SystemPathTest, PathsBecomeCleanAbsoluteLongForms) {
  const std::wstring here = L"\\\\?\\" + Here();
  const std::wstring drive = here.substr(0, 6);  // \\?\X:
  const struct {
    const char* host_path;
    std::wstring system_path;
  } cases[] = {
      {"C:\\GAME\\.\\DATA\\..\\FILE.DAT", L"\\\\?\\C:\\GAME\\FILE.DAT"},
      {"C:/GAME//DATA/", L"\\\\?\\C:\\GAME\\DATA\\"},
      {"C:\\", L"\\\\?\\C:\\"},
      {"C:\\\x82T\x82.DAT", L"\\\\?\\C:\\\x00e9T\x00e9.DAT"},
      {"\\\\SERVER\\SHARE\\DIR\\..\\FILE", L"\\\\?\\UNC\\SERVER\\SHARE\\FILE"},
      {"\\\\?\\C:\\KEPT\\..\\AS IS", L"\\\\?\\C:\\KEPT\\..\\AS IS"},
      {"NUL", L"\\\\.\\NUL"},
      {"SUB\\..\\FILE.DAT", here + L"\\FILE.DAT"},
      {".\\SUB\\", here + L"\\SUB\\"},
      {".", here},
      {"FILE.  ", here + L"\\FILE"},
      {"\\ROOTED\\FILE", drive + L"\\ROOTED\\FILE"},
      {"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemPath(c.host_path), c.system_path) << c.host_path;
}

// A relative path of the longest length the program takes, below a deep
// current directory, is longer than a Win32 name may be once absolute; the
// host layer still makes, lists, replaces and deletes files there.
TEST_F(SystemPathTest, ARelativePathBelowADeepDirectoryWorksInFull) {
  std::string deep;
  for (int level = 0; level < 20; ++level) {
    deep += (level ? "\\" : "") + std::string("DEEPLEVEL");
    ASSERT_TRUE(MakeDirectory(deep));
    made_.push_back(deep);
  }
  ASSERT_TRUE(SetCurrentDirectoryW(std::wstring(deep.begin(), deep.end()).c_str()));
  std::string relative;
  while (relative.size() + 13 <= kMaxPathLength) {
    relative += "LEVEL123.DIR";
    ASSERT_TRUE(MakeDirectory(relative));
    made_.push_back(deep + "\\" + relative);
    relative += "\\";
  }
  const std::string target = relative + "FILE.DAT", fresh = relative + "FRESH.DAT";
  ASSERT_LE(target.size(), kMaxPathLength);
  ASSERT_GT(SystemPath(target).size(), 4u + MAX_PATH);

  File file;
  ASSERT_TRUE(CreateFile(target, &file));
  ASSERT_TRUE(WriteFile(&file, "old", 3));
  ASSERT_TRUE(CloseFile(&file));
  ASSERT_TRUE(CreateFile(fresh, &file));
  ASSERT_TRUE(WriteFile(&file, "new", 3));
  ASSERT_TRUE(CloseFile(&file));
  ASSERT_TRUE(LinkFile(target, relative + "BACKUP.DAT"));
  ASSERT_TRUE(ReplaceFile(fresh, target));
  ASSERT_TRUE(OpenFile(target, &file));
  char bytes[3];
  EXPECT_EQ(ReadFile(&file, bytes, 3), 3);
  EXPECT_EQ(std::string(bytes, 3), "new");
  EXPECT_TRUE(CloseFile(&file));
  Listing listing;
  ASSERT_TRUE(OpenListing(relative, &listing));
  int files = 0;
  for (DirectoryEntry entry; NextEntry(&listing, &entry);) files += entry.is_directory ? 0 : 1;
  CloseListing(&listing);
  EXPECT_EQ(files, 2);  // FILE.DAT and BACKUP.DAT
  EXPECT_TRUE(DeleteFileEvenReadOnly(relative + "BACKUP.DAT"));
  EXPECT_TRUE(DeleteFile(target));
  EXPECT_FALSE(PathExists(target));
}

}  // namespace
}  // namespace trelvan
