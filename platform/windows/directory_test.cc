#include "platform/directory.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

class WindowsDirectoryTest : public ::testing::Test {
 protected:
  std::string Dos(const std::string& name = "") const { return dir_.Dos(name); }
  void SetAttributes(const std::string& name, DWORD attributes) const {
    ASSERT_TRUE(SetFileAttributesW(WideFromDos(Dos(name)).c_str(), attributes));
  }

  // Every entry of the listing by name: 'd' for a directory, 'f' for a file,
  // upper case when hidden.
  std::map<std::string, char> ListAll(Listing* listing) const {
    std::map<std::string, char> result;
    DirectoryEntry entry;
    while (NextEntry(listing, &entry)) {
      EXPECT_EQ(result.count(entry.name), 0u) << entry.name;
      const char kind = entry.is_directory ? 'd' : 'f';
      result[entry.name] = entry.is_hidden ? static_cast<char>(kind - 32) : kind;
    }
    return result;
  }

  ScratchDirectory dir_;
};

// Hidden is the attribute; read-only and system files are listed as any
// other; a listing started over gives the same entries again.
TEST_F(WindowsDirectoryTest, ListsFilesAndDirectoriesWithTheHiddenAttribute) {
  dir_.Write("A.TXT", "12345");
  dir_.Write("SECRET.TXT", "x");
  dir_.Write("RO.TXT", "x");
  dir_.Write("SYS.TXT", "x");
  dir_.Write("SUB/INNER.TXT", "x");
  dir_.Write("HIDDEN/INNER.TXT", "x");
  SetAttributes("SECRET.TXT", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes("HIDDEN", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
  SetAttributes("RO.TXT", FILE_ATTRIBUTE_READONLY);
  SetAttributes("SYS.TXT", FILE_ATTRIBUTE_SYSTEM);

  const std::map<std::string, char> expected = {
      {"A.TXT", 'f'},   {"SECRET.TXT", 'F'}, {"RO.TXT", 'f'},
      {"SYS.TXT", 'f'}, {"SUB", 'd'},        {"HIDDEN", 'D'}};
  Listing listing;
  ASSERT_TRUE(OpenListing(Dos() + "\\", &listing));
  EXPECT_EQ(ListAll(&listing), expected);
  RewindListing(&listing);
  EXPECT_EQ(ListAll(&listing), expected);
  int64_t size = 0;
  EXPECT_TRUE(ListedFileSize(listing, "A.TXT", &size));
  EXPECT_EQ(size, 5);
  EXPECT_FALSE(ListedFileSize(listing, "SUB", &size));
  EXPECT_FALSE(ListedFileSize(listing, "MISSING", &size));
  CloseListing(&listing);
  SetAttributes("RO.TXT", FILE_ATTRIBUTE_NORMAL);
}

// An entry's directory identity is that of the directory it leads to, so a
// walk knows a directory it has been in, however it got there.
TEST_F(WindowsDirectoryTest, EntriesCarryTheIdentityOfTheirDirectory) {
  dir_.Write("SUB/INNER.TXT", "x");
  dir_.Write("OTHER/INNER.TXT", "x");
  DirectoryId sub, other;
  ASSERT_TRUE(GetDirectoryId(Dos("SUB") + "\\", &sub));
  ASSERT_TRUE(GetDirectoryId(Dos("OTHER"), &other));
  EXPECT_TRUE(sub < other || other < sub);
  Listing listing;
  ASSERT_TRUE(OpenListing(Dos(), &listing));
  DirectoryEntry entry;
  while (NextEntry(&listing, &entry)) {
    const DirectoryId& expected = entry.name == "SUB" ? sub : other;
    EXPECT_FALSE(entry.id < expected || expected < entry.id) << entry.name;
  }
  CloseListing(&listing);
  EXPECT_FALSE(GetDirectoryId(Dos("SUB\\INNER.TXT"), &sub));
  EXPECT_FALSE(IsPseudoFileSystem(Dos("SUB")));
}

// A name that code page 437 cannot write is listed by its short name, which
// opens the same file.
TEST_F(WindowsDirectoryTest, ANameBeyondCodePage437IsListedByItsShortName) {
  const std::wstring wide = WideFromDos(Dos("")) + L"\\\x65e5\x672c\x8a9e.txt";
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(handle, "abc", 3, &written, nullptr));
  CloseHandle(handle);

  Listing listing;
  ASSERT_TRUE(OpenListing(Dos(), &listing));
  DirectoryEntry entry;
  ASSERT_TRUE(NextEntry(&listing, &entry));
  EXPECT_FALSE(NextEntry(&listing, &entry));
  CloseListing(&listing);
  EXPECT_EQ(entry.name.find('?'), std::string::npos) << entry.name;
  File file;
  ASSERT_TRUE(OpenFile(Dos(entry.name), &file));
  EXPECT_EQ(FileSize(file), 3);
  CloseFile(&file);
}

// Drives are the system's: C: exists, a letter without a drive has no root
// and no listing.
TEST_F(WindowsDirectoryTest, DrivesAreTheDrivesThatExist) {
  std::string root;
  ASSERT_TRUE(DriveRoot('c', &root));
  EXPECT_EQ(root, "C:\\");
  EXPECT_FALSE(DriveRoot('A', &root));
  const DWORD drives = GetLogicalDrives();
  char missing = 'Z';
  while (missing > 'C' && (drives & (1u << (missing - 'A'))) != 0) --missing;
  ASSERT_GT(missing, 'C') << "every drive letter is in use";
  EXPECT_FALSE(DriveRoot(missing, &root));
  Listing listing;
  EXPECT_FALSE(OpenListing(std::string(1, missing) + ":\\", &listing));
  DirectoryId id;
  EXPECT_FALSE(GetDirectoryId(std::string(1, missing) + ":\\", &id));
  EXPECT_TRUE(OpenListing("C:\\", &listing));
  CloseListing(&listing);
}

}  // namespace
}  // namespace trelvan
