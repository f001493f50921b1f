#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

#include <winioctl.h>

#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

class WindowsFileTest : public ::testing::Test {
 protected:
  std::string Dos(const std::string& name) const { return dir_.Dos(name); }
  std::wstring Wide(const std::string& name) const { return WideFromDos(Dos(name)); }
  DWORD Attributes(const std::string& name) const {
    return GetFileAttributesW(Wide(name).c_str());
  }
  void SetAttributes(const std::string& name, DWORD attributes) const {
    ASSERT_TRUE(SetFileAttributesW(Wide(name).c_str(), attributes));
  }
  // Opens the file as another program would that does not let it be
  // renamed or deleted while it has it open.
  HANDLE HoldOpen(const std::string& name) const {
    return CreateFileW(Wide(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       0, nullptr);
  }

  ScratchDirectory dir_;
};

// The read-only attribute refuses every change to the file until the
// attributes are cleared; reading stays possible.
TEST_F(WindowsFileTest, ReadOnlyAttributeKeepsTheFileUntilCleared) {
  dir_.Write("RO.TXT", "old");
  dir_.Write("NEW", "new");
  SetAttributes("RO.TXT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  File file;
  EXPECT_FALSE(CreateFile(Dos("RO.TXT"), &file));
  EXPECT_FALSE(DeleteFile(Dos("RO.TXT")));
  EXPECT_FALSE(ReplaceFile(Dos("NEW"), Dos("RO.TXT")));
  EXPECT_EQ(dir_.Read("RO.TXT"), "old");
  EXPECT_EQ(dir_.Read("NEW"), "new");
  ASSERT_TRUE(OpenFile(Dos("RO.TXT"), &file));
  EXPECT_TRUE(CloseFile(&file));

  EXPECT_TRUE(ClearAttributes(Dos("RO.TXT")));
  EXPECT_EQ(Attributes("RO.TXT") & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN), 0u);
  EXPECT_TRUE(ReplaceFile(Dos("NEW"), Dos("RO.TXT")));
  EXPECT_EQ(dir_.Read("RO.TXT"), "new");
}

// A hidden file is recreated empty like any other, not refused.
TEST_F(WindowsFileTest, CreateEmptiesAHiddenFile) {
  dir_.Write("HIDDEN.DAT", "old contents");
  SetAttributes("HIDDEN.DAT", FILE_ATTRIBUTE_HIDDEN);
  File file;
  ASSERT_TRUE(CreateFile(Dos("HIDDEN.DAT"), &file));
  EXPECT_EQ(FileSize(file), 0);
  ASSERT_TRUE(WriteFile(&file, "x", 1));
  ASSERT_TRUE(CloseFile(&file));
  EXPECT_EQ(dir_.Read("HIDDEN.DAT"), "x");
}

TEST_F(WindowsFileTest, CreateNewFileRefusesEveryExistingName) {
  dir_.Write("FILE", "x");
  ASSERT_TRUE(MakeDirectory(Dos("DIR")));
  for (const char* name : {"FILE", "file", "DIR"}) {
    File file;
    EXPECT_TRUE(PathExists(Dos(name))) << name;
    EXPECT_FALSE(CreateNewFile(Dos(name), &file)) << name;
  }
  EXPECT_EQ(dir_.Read("FILE"), "x");
  File file;
  EXPECT_TRUE(CreateNewFile(Dos("FRESH"), &file));
  EXPECT_TRUE(CloseFile(&file));
  EXPECT_TRUE(PathExists(Dos("FRESH")));
}

// Only files on a disk open: a directory or a device name does not.
TEST_F(WindowsFileTest, OnlyFilesOnADiskOpen) {
  ASSERT_TRUE(MakeDirectory(Dos("DIR")));
  File file;
  for (const std::string& path : {Dos("DIR"), std::string("NUL"), Dos("MISSING")}) {
    EXPECT_FALSE(OpenFile(path, &file)) << path;
    EXPECT_FALSE(IsOpen(file)) << path;
  }
  EXPECT_FALSE(CreateFile(Dos("DIR"), &file));
}

// Entries of other kinds than files: symbolic links (needing no privilege
// in developer mode) and junctions made through the system's calls, where it
// makes them, removed again by the test; and the entries the host made
// itself in the directory named by TRELVAN_HOST_ENTRIES (the Wine test script
// makes a FIFO and host links there, one to a device, as Wine makes none of
// its own).
class WindowsEntryTest : public WindowsFileTest {
 protected:
  ~WindowsEntryTest() override {
    for (const std::string& name : made_) {
      if (!DeleteFileW(Wide(name).c_str())) RemoveDirectoryW(Wide(name).c_str());
    }
  }

  // A symbolic link name -> to (relative to the link); false when the
  // system made none.
  bool MakeLink(const std::string& name, const std::string& to, DWORD flags) {
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!CreateSymbolicLinkW(Wide(name).c_str(), WideFromDos(to).c_str(), flags | kUnprivileged) ||
        !IsLink(name)) {
      return false;
    }
    made_.push_back(name);
    return true;
  }

  // A junction name -> directory (a name in the scratch directory); false
  // when the system made none.
  bool MakeJunction(const std::string& name, const std::string& directory) {
    if (!CreateDirectoryW(Wide(name).c_str(), nullptr)) return false;
    made_.push_back(name);
    // REPARSE_DATA_BUFFER for IO_REPARSE_TAG_MOUNT_POINT: the kernel's name
    // of the directory and the name shown, each ending in a NUL.
    const std::wstring shown = Wide(directory), kernel = L"\\??\\" + shown;
    const size_t names_bytes = (kernel.size() + shown.size() + 2) * sizeof(wchar_t);
    std::vector<uint16_t> buffer(8 + names_bytes / 2, 0);
    uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof(tag));
    buffer[2] = static_cast<uint16_t>(8 + names_bytes);  // data after the 8-byte header
    buffer[5] = static_cast<uint16_t>(kernel.size() * 2);
    buffer[6] = static_cast<uint16_t>((kernel.size() + 1) * 2);
    buffer[7] = static_cast<uint16_t>(shown.size() * 2);
    std::memcpy(&buffer[8], kernel.c_str(), (kernel.size() + 1) * 2);
    std::memcpy(&buffer[8 + kernel.size() + 1], shown.c_str(), (shown.size() + 1) * 2);
    HANDLE handle = CreateFileW(Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    DWORD returned = 0;
    const bool set = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                     static_cast<DWORD>(buffer.size() * 2), nullptr, 0, &returned,
                                     nullptr);
    CloseHandle(handle);
    return set && IsLink(name);
  }

  bool IsLink(const std::string& name) const {
    const DWORD attributes = Attributes(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }

  std::vector<std::string> made_;
};

// A link that leads to a file counts as the file; a link that leads nowhere,
// to a directory or to a device, a junction and a FIFO are entries of
// another kind, which exist but neither open as files nor let a new file
// take their name.
TEST_F(WindowsEntryTest, OnlyWhatLeadsToAFileIsAFile) {
  struct Entry {
    std::string path;
    EntryKind kind;
  };
  std::vector<Entry> entries;
  dir_.Write("FILE.DAT", "old");
  ASSERT_TRUE(MakeDirectory(Dos("DIR")));
  if (MakeLink("LINK.DAT", "FILE.DAT", 0)) entries.push_back({Dos("LINK.DAT"), EntryKind::kFile});
  if (MakeLink("DANGLING", "NOWHERE", 0)) entries.push_back({Dos("DANGLING"), EntryKind::kOther});
  if (MakeLink("DIRLINK", "DIR", SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    entries.push_back({Dos("DIRLINK"), EntryKind::kOther});
  }
  if (MakeJunction("JUNCTION", "DIR")) entries.push_back({Dos("JUNCTION"), EntryKind::kOther});
  if (const char* host = std::getenv("TRELVAN_HOST_ENTRIES")) {
    const std::string directory = std::string(host) + "\\";
    entries.push_back({directory + "LINK.DAT", EntryKind::kFile});
    for (const char* name : {"DANGLING", "FIFO", "DEVICE", "DIRLINK"}) {
      entries.push_back({directory + name, EntryKind::kOther});
    }
  }
  if (entries.empty()) GTEST_SKIP() << "the system made no link here";

  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.path);
    EXPECT_EQ(KindOfEntry(entry.path), entry.kind);
    EXPECT_EQ(IsNonFileEntry(entry.path), entry.kind == EntryKind::kOther);
    EXPECT_TRUE(PathExists(entry.path));
    EXPECT_TRUE(OwnNameExists(entry.path));
    File file;
    EXPECT_EQ(OpenFile(entry.path, &file), entry.kind == EntryKind::kFile);
    EXPECT_TRUE(CloseFile(&file));
    EXPECT_FALSE(CreateNewFile(entry.path, &file));
    EXPECT_TRUE(PathExists(entry.path));
  }
  EXPECT_EQ(dir_.Read("FILE.DAT"), "old");
}

// A target that is a link to a file: its backup's second name is the link
// itself, and the new version takes the link's place, leaving the file the
// link leads to as it was.
TEST_F(WindowsEntryTest, ALinkIsKeptAsTheLinkAndReplacedItself) {
  dir_.Write("FILE.DAT", "old");
  dir_.Write("NEW", "new");
  if (!MakeLink("LINK.DAT", "FILE.DAT", 0)) GTEST_SKIP() << "the system made no link here";

  ASSERT_TRUE(LinkFile(Dos("LINK.DAT"), Dos("SECOND")));
  made_.push_back("SECOND");
  ASSERT_TRUE(ReplaceFile(Dos("NEW"), Dos("LINK.DAT")));

  EXPECT_FALSE(IsLink("LINK.DAT"));
  EXPECT_EQ(dir_.Read("LINK.DAT"), "new");
  EXPECT_TRUE(IsLink("SECOND"));
  EXPECT_EQ(dir_.Read("SECOND"), "old");
  EXPECT_EQ(dir_.Read("FILE.DAT"), "old");
}

// The stamp goes through the system's DOS date and time conversion in local
// time and comes back unchanged the same way.
TEST_F(WindowsFileTest, StampIsTheDosDateAndTimeInLocalTime) {
  const uint16_t dates[] = {(19 << 9) | (12 << 5) | 31, (44 << 9) | (7 << 5) | 1};
  const uint16_t times[] = {(23 << 11) | (59 << 5) | 29, (12 << 11) | (0 << 5) | 0};
  for (int i = 0; i < 2; ++i) {
    File file;
    ASSERT_TRUE(CreateFile(Dos("STAMP.DAT"), &file));
    ASSERT_TRUE(WriteFile(&file, "abc", 3));
    ASSERT_TRUE(SetFileStamp(&file, (static_cast<uint32_t>(dates[i]) << 16) | times[i]));
    ASSERT_TRUE(CloseFile(&file));
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(Wide("STAMP.DAT").c_str(), GetFileExInfoStandard, &data));
    FILETIME local;
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToLocalFileTime(&data.ftLastWriteTime, &local));
    ASSERT_TRUE(FileTimeToDosDateTime(&local, &date, &time));
    EXPECT_EQ(date, dates[i]);
    EXPECT_EQ(time, times[i]);
    EXPECT_EQ(dir_.Read("STAMP.DAT"), "abc");
  }
}

// A file that another program holds open can be neither replaced nor moved
// away (the backup of a program that is running): both files stay as they
// were.
TEST_F(WindowsFileTest, AFileInUseIsNeitherReplacedNorMoved) {
  dir_.Write("NEW", "new");
  dir_.Write("USED.EXE", "old");
  HANDLE user = HoldOpen("USED.EXE");
  ASSERT_NE(user, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReplaceFile(Dos("NEW"), Dos("USED.EXE")));
  EXPECT_FALSE(RenameFile(Dos("USED.EXE"), Dos("BACKUP.EXE")));
  CloseHandle(user);
  EXPECT_EQ(dir_.Read("USED.EXE"), "old");
  EXPECT_EQ(dir_.Read("NEW"), "new");
  EXPECT_FALSE(PathExists(Dos("BACKUP.EXE")));
  EXPECT_TRUE(ReplaceFile(Dos("NEW"), Dos("USED.EXE")));
  EXPECT_EQ(dir_.Read("USED.EXE"), "new");
  EXPECT_FALSE(PathExists(Dos("NEW")));
}

TEST_F(WindowsFileTest, ReplaceRefusesADirectory) {
  dir_.Write("NEW", "new");
  ASSERT_TRUE(MakeDirectory(Dos("DIR")));
  EXPECT_FALSE(MakeDirectory(Dos("DIR")));
  EXPECT_FALSE(ReplaceFile(Dos("NEW"), Dos("DIR")));
  EXPECT_FALSE(DeleteFile(Dos("DIR")));
  EXPECT_EQ(dir_.Read("NEW"), "new");
}

// One entry under its long name, its short name and in another case is one
// entry; a second name of the same file (a hard link) is another entry.
TEST_F(WindowsFileTest, SameDirectoryEntryKnowsTheNamesOfOneEntry) {
  dir_.Write("Long File Name.data", "x");
  wchar_t short_name[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(Wide("Long File Name.data").c_str(), short_name, MAX_PATH), 0u);
  std::string short_dos;
  ASSERT_TRUE(DosFromWide(short_name, &short_dos));
  ASSERT_TRUE(CreateHardLinkW(Wide("SECOND.DAT").c_str(), Wide("Long File Name.data").c_str(),
                              nullptr));

  EXPECT_TRUE(SameDirectoryEntry(Dos("Long File Name.data"), short_dos));
  EXPECT_TRUE(SameDirectoryEntry(Dos("LONG FILE NAME.DATA"), Dos(".\\Long File Name.data")));
  EXPECT_FALSE(SameDirectoryEntry(Dos("Long File Name.data"), Dos("SECOND.DAT")));
  EXPECT_FALSE(SameDirectoryEntry(Dos("A"), Dos("B")));
}

// The backup's second name: a link to the same file, or a copy with the
// same stamp and attributes. A file in use gets neither: it could not be
// replaced afterwards anyway.
TEST_F(WindowsFileTest, SecondNameIsALinkOrACopyAndAFileInUseGetsNone) {
  dir_.Write("GAME.EXE", "old");
  SetAttributes("GAME.EXE", FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(LinkFile(Dos("GAME.EXE"), Dos("OLD.EXE")));
  EXPECT_EQ(dir_.Read("OLD.EXE"), "old");
  EXPECT_FALSE(SameDirectoryEntry(Dos("GAME.EXE"), Dos("OLD.EXE")));
  EXPECT_FALSE(LinkFile(Dos("GAME.EXE"), Dos("OLD.EXE")));
  ASSERT_TRUE(CopyFileWithTimes(Dos("GAME.EXE"), Dos("COPY.EXE")));
  EXPECT_EQ(dir_.Read("COPY.EXE"), "old");
  EXPECT_NE(Attributes("COPY.EXE") & FILE_ATTRIBUTE_HIDDEN, 0u);
  WIN32_FILE_ATTRIBUTE_DATA original, copy;
  ASSERT_TRUE(GetFileAttributesExW(Wide("GAME.EXE").c_str(), GetFileExInfoStandard, &original));
  ASSERT_TRUE(GetFileAttributesExW(Wide("COPY.EXE").c_str(), GetFileExInfoStandard, &copy));
  EXPECT_EQ(CompareFileTime(&original.ftLastWriteTime, &copy.ftLastWriteTime), 0);
  EXPECT_FALSE(CopyFileWithTimes(Dos("GAME.EXE"), Dos("COPY.EXE")));

  HANDLE user = HoldOpen("GAME.EXE");
  ASSERT_NE(user, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(LinkFile(Dos("GAME.EXE"), Dos("SECOND.EXE")));
  EXPECT_FALSE(CopyFileWithTimes(Dos("GAME.EXE"), Dos("SECOND.EXE")));
  CloseHandle(user);
  EXPECT_FALSE(PathExists(Dos("SECOND.EXE")));
  EXPECT_EQ(dir_.Read("GAME.EXE"), "old");
}

// A read-only target is replaced, and its old version stays under its
// second name; a target in use keeps its version and its attribute.
TEST_F(WindowsFileTest, AReadOnlyTargetIsReplacedWhenItIsNotInUse) {
  dir_.Write("TARGET", "old");
  dir_.Write("NEW", "new");
  ASSERT_TRUE(LinkFile(Dos("TARGET"), Dos("BACKUP")));
  SetAttributes("TARGET", FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(ReplaceFile(Dos("NEW"), Dos("TARGET")));
  ASSERT_TRUE(ReplaceFileEvenReadOnly(Dos("NEW"), Dos("TARGET")));
  EXPECT_EQ(dir_.Read("TARGET"), "new");
  EXPECT_EQ(dir_.Read("BACKUP"), "old");
  EXPECT_FALSE(PathExists(Dos("NEW")));
  EXPECT_EQ(Attributes("TARGET") & FILE_ATTRIBUTE_READONLY, 0u);

  dir_.Write("NEW", "newer");
  SetAttributes("TARGET", FILE_ATTRIBUTE_READONLY);
  HANDLE user = HoldOpen("TARGET");
  ASSERT_NE(user, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReplaceFileEvenReadOnly(Dos("NEW"), Dos("TARGET")));
  CloseHandle(user);
  EXPECT_EQ(dir_.Read("TARGET"), "new");
  EXPECT_NE(Attributes("TARGET") & FILE_ATTRIBUTE_READONLY, 0u);
  SetAttributes("TARGET", FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(MakeDirectory(Dos("DIR")));
  dir_.Write("NEW", "new");
  EXPECT_FALSE(ReplaceFileEvenReadOnly(Dos("NEW"), Dos("DIR")));
}

// The old version's other name (the backup's link) keeps the attributes the
// target had, read-only included, once a new version has replaced it; so
// does a target whose replacement fails.
TEST_F(WindowsFileTest, TheReplacedFilesOtherNameKeepsItsAttributes) {
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  dir_.Write("TARGET", "old");
  dir_.Write("NEW", "new");
  ASSERT_TRUE(LinkFile(Dos("TARGET"), Dos("BACKUP")));
  SetAttributes("TARGET", kept);

  ASSERT_TRUE(ReplaceFileEvenReadOnly(Dos("NEW"), Dos("TARGET")));
  EXPECT_EQ(dir_.Read("BACKUP"), "old");
  EXPECT_EQ(Attributes("BACKUP") & kept, kept);
  EXPECT_EQ(dir_.Read("TARGET"), "new");
  EXPECT_EQ(Attributes("TARGET") & kept, 0u);

  dir_.Write("NEW", "newer");
  ASSERT_TRUE(LinkFile(Dos("TARGET"), Dos("SECOND")));
  SetAttributes("TARGET", kept);
  HANDLE user = HoldOpen("SECOND");
  ASSERT_NE(user, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReplaceFileEvenReadOnly(Dos("NEW"), Dos("TARGET")));
  CloseHandle(user);
  EXPECT_EQ(dir_.Read("TARGET"), "new");
  EXPECT_EQ(Attributes("SECOND") & kept, kept);
}

// A read-only file is deleted under one name; another name of it, in another
// directory, keeps its read-only and hidden attributes. DeleteFile itself
// still refuses a read-only file, and neither deletes a directory.
TEST_F(WindowsFileTest, DeleteEvenReadOnlyLeavesTheAttributesOfOtherNames) {
  const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  dir_.Write("BACKUP/RO.TXT", "older");
  ASSERT_TRUE(MakeDirectory(Dos("ELSEWHERE")));
  ASSERT_TRUE(CreateHardLinkW(Wide("ELSEWHERE/SHARED").c_str(), Wide("BACKUP/RO.TXT").c_str(),
                              nullptr));
  SetAttributes("BACKUP/RO.TXT", kept);

  EXPECT_FALSE(DeleteFile(Dos("BACKUP\\RO.TXT")));
  EXPECT_TRUE(DeleteFileEvenReadOnly(Dos("BACKUP\\RO.TXT")));
  EXPECT_FALSE(PathExists(Dos("BACKUP\\RO.TXT")));
  EXPECT_EQ(dir_.Read("ELSEWHERE/SHARED"), "older");
  EXPECT_EQ(Attributes("ELSEWHERE/SHARED") & kept, kept);

  EXPECT_TRUE(DeleteFileEvenReadOnly(Dos("ELSEWHERE\\SHARED")));
  EXPECT_FALSE(PathExists(Dos("ELSEWHERE\\SHARED")));
  EXPECT_FALSE(DeleteFileEvenReadOnly(Dos("ELSEWHERE\\SHARED")));
  EXPECT_FALSE(DeleteFileEvenReadOnly(Dos("ELSEWHERE")));
  EXPECT_TRUE(PathExists(Dos("ELSEWHERE")));
}

// Directories that got new entries are flushed; one that is gone cannot be.
TEST_F(WindowsFileTest, DirectoryChangesAreSyncedWhileTheDirectoriesExist) {
  SyncDirectoryChanges();  // the changes of earlier tests, whose directories are gone
  ASSERT_TRUE(MakeDirectory(Dos("SUB")));
  dir_.Write("SUB/A", "a");
  ASSERT_TRUE(RenameFile(Dos("SUB\\A"), Dos("SUB\\B")));
  EXPECT_TRUE(SyncDirectoryChanges());
  ASSERT_TRUE(RenameFile(Dos("SUB\\B"), Dos("SUB\\C")));
  ASSERT_TRUE(DeleteFile(Dos("SUB\\C")));
  ASSERT_TRUE(RemoveDirectoryW(Wide("SUB").c_str()));
  EXPECT_FALSE(SyncDirectoryChanges());
  EXPECT_TRUE(SyncDirectoryChanges());
}

TEST_F(WindowsFileTest, SyncedFileHoldsEveryByteWritten) {
  File file;
  ASSERT_TRUE(CreateFile(Dos("SYNC.DAT"), &file));
  ASSERT_TRUE(WriteFile(&file, "abc", 3));
  ASSERT_TRUE(SyncFile(&file));
  EXPECT_EQ(dir_.Read("SYNC.DAT"), "abc");
  ASSERT_TRUE(CloseFile(&file));
  EXPECT_FALSE(SyncFile(&file));
}

}  // namespace
}  // namespace trelvan
