#include "platform/file.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <set>
#include <vector>

#include "platform/directory.h"
#include "platform/host_file.h"
#include "platform/path.h"
#include "platform/scratch.h"
#include "platform/terminal.h"
#include "platform/windows/system_path.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

#include <winternl.h>

namespace trelvan {

namespace {

// Other programs may read, write, rename and delete a file while the run
// has it open, as on a POSIX host.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE Handle(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The host path of a DOS path, as the scratch file registry knows it; empty
// when it cannot name anything.
std::string HostName(const std::string& path) {
  std::string host;
  return HostPath(path, &host) ? host : std::string();
}

// The system's name of a DOS path; empty when it cannot name anything.
std::wstring SystemName(const std::string& path) {
  std::string host;
  return HostPath(path, &host) ? SystemPath(host) : std::wstring();
}

DWORD Attributes(const std::wstring& name) {
  return name.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(name.c_str());
}

bool IsReadOnlyFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

bool IsDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What stands at a name, the entry itself (a link, not what it leads to).
enum class Entry { kNone, kDirectory, kOther };

// The directory's own entry of the name. The attributes tell a directory,
// also a link to one or a junction. Some file systems describe no entry
// that leads nowhere, nor a pipe or a device under a file's name (Wine's
// view of a host's link that leads nowhere, its FIFOs and devices): asked
// for its attributes such an entry is missing or refused, yet a search for
// the name itself finds it, or finds a match it cannot list.
Entry EntryAt(const std::wstring& name) {
  const DWORD attributes = Attributes(name);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    return IsDirectory(attributes) ? Entry::kDirectory : Entry::kOther;
  }
  const DWORD error = GetLastError();
  const size_t cut = name.find_last_of(L"\\:");
  if (name.empty() || error == ERROR_PATH_NOT_FOUND ||
      name.find_first_of(L"*?", cut == std::wstring::npos ? 0 : cut) != std::wstring::npos) {
    return Entry::kNone;
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(name.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    return IsDirectory(found.dwFileAttributes) ? Entry::kDirectory : Entry::kOther;
  }
  return GetLastError() == ERROR_NO_MORE_FILES ? Entry::kOther : Entry::kNone;
}

// True when name leads, through any links, to a file on a disk: not to
// nothing, a directory, a device or a pipe.
bool LeadsToDiskFile(const std::wstring& name) {
  HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILE_ATTRIBUTE_TAG_INFO reached;
  const bool disk_file =
      GetFileType(handle) == FILE_TYPE_DISK &&
      GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &reached, sizeof(reached)) &&
      !IsDirectory(reached.FileAttributes);
  CloseHandle(handle);
  return disk_file;
}

// Takes over an open handle when it is a file on a disk; a device (CON,
// NUL, a port) or a pipe is closed again and refused.
bool Attach(HANDLE handle, File* file) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    return false;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return false;
  }
  AttachDescriptor(fd, size.QuadPart, file);
  return true;
}

HANDLE OpenHandle(const std::wstring& name, DWORD access, DWORD disposition) {
  if (name.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

OVERLAPPED At(int64_t position) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(position & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

// The entry name of the last level of a DOS path as the directory holds it
// (the long name also when the path gives the short one), and the path of
// its directory.
void SplitEntry(const std::string& path, std::string* directory, std::wstring* name) {
  const size_t cut = path.find_last_of("\\:");
  *directory = cut == std::string::npos ? ".\\" : path.substr(0, cut + 1);
  *name = WideFromDos(cut == std::string::npos ? path : path.substr(cut + 1));
  // The directory's own entry for the name, found without a wildcard.
  if (*name == L"." || *name == L".." || name->find_first_of(L"*?") != std::wstring::npos) return;
  WIN32_FIND_DATAW found;
  const std::wstring full = SystemName(path);
  HANDLE search = full.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(full.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FindClose(search);
  *name = found.cFileName;
}

// The second names LinkFile gave files, under the names they have now (a
// rename follows them), each with the name of the file it was made for.
struct SecondName {
  std::wstring file;
  std::wstring second;
};
std::vector<SecondName> g_second_names;

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Directories whose entries changed since the last SyncDirectoryChanges.
std::set<std::wstring> g_changed_directories;

void NoteChangedDirectoryOf(const std::wstring& name) {
  const size_t cut = name.find_last_of(L"\\:");
  g_changed_directories.insert(cut == std::wstring::npos ? L"." : name.substr(0, cut + 1));
}

// Opens the entry itself (a link as the link, not what it leads to) with
// access and the right to change its attributes.
HANDLE OpenItself(const std::wstring& name, DWORD access) {
  if (name.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(name.c_str(), access | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                     kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Sets the attributes of the open file, whatever names it has, and leaves
// its times.
bool SetAttributesThrough(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO basic = {};  // times of zero are left as they are
  basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof(basic)) != 0;
}

// Takes read-only away from the open file for the moment. The attributes it
// had, INVALID_FILE_ATTRIBUTES when they cannot be read or changed.
DWORD LiftReadOnly(HANDLE handle) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof(basic))) {
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD attributes = basic.FileAttributes;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      !SetAttributesThrough(handle, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return attributes;
}

// The system's delete that ignores the read-only attribute and takes the name
// away at once (Windows 10 from version 1809 on; elsewhere it is refused):
// FileDispositionInfoEx with FILE_DISPOSITION_FLAG_DELETE, _POSIX_SEMANTICS
// and _IGNORE_READONLY_ATTRIBUTE.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kDeleteIgnoringReadOnly = 0x1 | 0x2 | 0x10;

// Deletes the entry at name, also when it is read-only, and leaves the
// file's other names (hard links) its attributes: through the delete that
// ignores the attribute where the system has one, else with the attribute
// lifted through a handle for the moment and set again through it before the
// handle closes, which is when the name goes.
bool RemoveSystemFile(const std::wstring& name) {
  if (DeleteFileW(name.c_str())) return true;
  HANDLE handle = OpenItself(name, DELETE);
  if (handle == INVALID_HANDLE_VALUE) return false;
  DWORD ignoring = kDeleteIgnoringReadOnly;
  bool removed = SetFileInformationByHandle(handle, kFileDispositionInfoEx, &ignoring,
                                            sizeof(ignoring)) != 0;
  if (!removed) {
    const DWORD attributes = LiftReadOnly(handle);
    FILE_DISPOSITION_INFO disposition = {TRUE};
    removed = attributes != INVALID_FILE_ATTRIBUTES &&
              SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                         sizeof(disposition)) != 0;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      SetAttributesThrough(handle, attributes);
    }
  }
  CloseHandle(handle);
  return removed;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Sets the attributes back on the file that was at a replaced target, under
// the names it still has. Those the run gave it (the backup's second name)
// are known; others are reached by the file's id on the target's volume,
// where the file system opens a file by its id (NTFS). Nothing is set on a
// name that no longer leads to that file.
void PutBackOnReplaced(const std::wstring& target, const BY_HANDLE_FILE_INFORMATION& old) {
  const auto put_back = [&](HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION found;
    if (handle == INVALID_HANDLE_VALUE) return;
    if (GetFileInformationByHandle(handle, &found) && SameFile(found, old)) {
      SetAttributesThrough(handle, old.dwFileAttributes);
    }
    CloseHandle(handle);
  };
  for (const SecondName& name : g_second_names) {
    if (SameName(name.file, target)) put_back(OpenItself(name.second, 0));
  }
  const size_t cut = target.find_last_of(L'\\');
  HANDLE volume = CreateFileW(target.substr(0, cut + 1).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (volume == INVALID_HANDLE_VALUE) return;
  FILE_ID_DESCRIPTOR id = {};
  id.dwSize = sizeof(id);
  id.Type = FileIdType;
  id.FileId.QuadPart = static_cast<LONGLONG>((uint64_t{old.nFileIndexHigh} << 32) | old.nFileIndexLow);
  put_back(OpenFileById(volume, &id, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                        nullptr, 0));
  CloseHandle(volume);
}

// Moves from onto to, replacing a file there, once from's contents are on
// the disk; the move itself is on the disk when it returns. Neither name is
// then a scratch file of the run: the file under to has been handed over.
bool MoveOnto(const std::wstring& from, const std::wstring& to, const std::string& from_path,
              const std::string& to_path) {
  HANDLE handle = OpenHandle(from, GENERIC_WRITE, OPEN_EXISTING);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(handle) != 0;
  CloseHandle(handle);
  if (!flushed || !MoveFileExW(from.c_str(), to.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return false;
  }
  ForgetScratchFile(HostName(from_path));
  ForgetScratchFile(HostName(to_path));
  NoteChangedDirectoryOf(to);
  return true;
}

// A file that another program has open without letting it be deleted (a
// program that is running, a document in an editor) cannot be replaced, so
// it gets no second name for its backup either: the run stops before it
// changes anything.
bool InUse(const std::wstring& name) {
  HANDLE handle = CreateFileW(name.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
}

// The system's hard link of an open file (FILE_LINK_INFORMATION): the
// new name as the kernel takes it, \??\C:\...
struct LinkInformation {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG name_bytes;
  WCHAR name[1];
};

// Gives the entry existing itself the further name link_name, which must
// not exist yet: a link gets a second name as the link, as a POSIX host
// links it, not one of the file it leads to (CreateHardLinkW follows it).
bool LinkEntry(const std::wstring& existing, const std::wstring& link_name) {
  std::wstring kernel_name = link_name;
  if (kernel_name.compare(0, 4, L"\\\\?\\") == 0) kernel_name.replace(0, 4, L"\\??\\");
  const ULONG name_bytes = static_cast<ULONG>(kernel_name.size() * sizeof(WCHAR));
  std::vector<uint64_t> buffer(
      (offsetof(LinkInformation, name) + name_bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  auto* information = reinterpret_cast<LinkInformation*>(buffer.data());
  information->name_bytes = name_bytes;
  kernel_name.copy(information->name, kernel_name.size());
  HANDLE handle = OpenItself(existing, 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  IO_STATUS_BLOCK status;
  const bool linked = NtSetInformationFile(handle, &status, information,
                                           static_cast<ULONG>(buffer.size() * sizeof(uint64_t)),
                                           FileLinkInformation) == 0;
  CloseHandle(handle);
  return linked;
}

// Largest piece one system call moves.
constexpr int64_t kLargestPiece = 1 << 30;

}  // namespace

int64_t ReadAt(int fd, uint8_t* data, int64_t count, int64_t position) {
  int64_t total = 0;
  while (total < count) {
    OVERLAPPED at = At(position + total);
    DWORD got = 0;
    const DWORD piece = static_cast<DWORD>(std::min(count - total, kLargestPiece));
    if (!::ReadFile(Handle(fd), data + total, piece, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    total += got;
  }
  return total;
}

bool WriteAt(int fd, const uint8_t* data, int64_t count, int64_t position) {
  while (count > 0) {
    OVERLAPPED at = At(position);
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min(count, kLargestPiece));
    if (!::WriteFile(Handle(fd), data, piece, &written, &at) || written == 0) return false;
    data += written;
    count -= written;
    position += written;
  }
  return true;
}

// The bytes go through the process: the caller copies them all.
int64_t CopyInHost(int, int64_t, int, int64_t, int64_t) { return 0; }

bool CloseDescriptor(int fd) { return _close(fd) == 0; }

bool CutDescriptor(int fd, int64_t size) { return _chsize_s(fd, size) == 0; }

// Room set aside would have to be given a size here; a file's bytes are
// written instead.
bool ReserveDescriptorSpace(int, int64_t) { return false; }

bool SyncDescriptor(int fd) { return FlushFileBuffers(Handle(fd)) != 0; }

bool TakeOverPermissionsAndTimes(const File& from, File* to) {
  FILE_BASIC_INFO basic;
  return GetFileInformationByHandleEx(Handle(from.fd), FileBasicInfo, &basic, sizeof(basic)) &&
         SetFileInformationByHandle(Handle(to->fd), FileBasicInfo, &basic, sizeof(basic));
}

// A read-only scratch file (the copy of a read-only target) is removed as
// any read-only file is.
bool RemoveHostFile(const char* host_path) { return RemoveSystemFile(SystemPath(host_path)); }

namespace {

// The held directory's name as made; empty when none is held.
std::wstring g_held_directory;

}  // namespace

// A directory the process makes has the permissions the system gives new
// directories of the user's, which keep other users out of a temp
// directory of the user's own.
bool MakeHeldHostDirectory(const std::string& host_path, std::string* reach) {
  const std::wstring name = SystemPath(host_path);
  if (!g_held_directory.empty() || !CreateDirectoryW(name.c_str(), nullptr)) return false;
  g_held_directory = name;
  *reach = host_path + "\\";
  return true;
}

void RemoveHeldHostDirectory() {
  if (g_held_directory.empty()) return;
  RemoveDirectoryW(g_held_directory.c_str());
  g_held_directory.clear();
}

bool SyncFile(File* file) {
  return IsOpen(*file) && FlushBuffer(file) && FlushFileBuffers(Handle(file->fd));
}

bool OpenFile(const std::string& path, File* file) {
  return Attach(OpenHandle(SystemName(path), GENERIC_READ, OPEN_EXISTING), file);
}

bool CreateFile(const std::string& path, File* file) {
  const std::wstring name = SystemName(path);
  const DWORD attributes = Attributes(name);
  if (IsDirectory(attributes) || IsReadOnlyFile(attributes)) return false;
  // Opened and then emptied: the system refuses to create anew over a
  // hidden file.
  HANDLE handle = OpenHandle(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (handle != INVALID_HANDLE_VALUE && !SetEndOfFile(handle)) {
    CloseHandle(handle);
    return false;
  }
  return Attach(handle, file);
}

bool CreateNewFile(const std::string& path, File* file) {
  return Attach(OpenHandle(SystemName(path), GENERIC_READ | GENERIC_WRITE, CREATE_NEW), file);
}

// Every file has a name here from the start: a pending file is a scratch
// file under its name.
bool CreatePendingFile(const std::string& name, File* file) {
  return CreateScratchFile(name, file);
}

bool NamePendingFile(File* file, const std::string&) { return !file->unnamed; }

bool SetFileStamp(File* file, uint32_t dos_stamp) {
  if (!IsOpen(*file) || !FlushBuffer(file)) return false;
  FILETIME local, universal;
  if (!DosDateTimeToFileTime(static_cast<WORD>(dos_stamp >> 16),
                             static_cast<WORD>(dos_stamp & 0xFFFF), &local) ||
      !LocalFileTimeToFileTime(&local, &universal)) {
    return false;
  }
  return SetFileTime(Handle(file->fd), nullptr, nullptr, &universal) != 0;
}

bool CopyPermissions(const File& from, File* to) {
  // A file has no permissions of its own here beyond read-only, and a new
  // file is never read-only.
  return IsOpen(from) && IsOpen(*to);
}

bool DeleteFile(const std::string& path) {
  const std::wstring name = SystemName(path);
  const DWORD attributes = Attributes(name);
  if (attributes == INVALID_FILE_ATTRIBUTES || IsDirectory(attributes) ||
      IsReadOnlyFile(attributes)) {
    return false;
  }
  if (!DeleteFileW(name.c_str())) return false;
  ForgetScratchFile(HostName(path));
  return true;
}

bool DeleteFileEvenReadOnly(const std::string& path) {
  const std::wstring name = SystemName(path);
  const DWORD attributes = Attributes(name);
  if (attributes == INVALID_FILE_ATTRIBUTES || IsDirectory(attributes) || !RemoveSystemFile(name)) {
    return false;
  }
  ForgetScratchFile(HostName(path));
  return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
  const std::wstring old_name = SystemName(from), new_name = SystemName(to);
  if (old_name.empty() || new_name.empty()) return false;
  if (!MoveFileExW(old_name.c_str(), new_name.c_str(), MOVEFILE_WRITE_THROUGH)) return false;
  ForgetScratchFile(HostName(from));
  ForgetScratchFile(HostName(to));
  for (SecondName& name : g_second_names) {
    if (SameName(name.second, old_name)) name.second = new_name;
  }
  NoteChangedDirectoryOf(new_name);
  return true;
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  const std::wstring old_name = SystemName(from), new_name = SystemName(to);
  if (old_name.empty() || new_name.empty()) return false;
  const DWORD attributes = Attributes(new_name);
  if (IsDirectory(attributes) || IsReadOnlyFile(attributes)) return false;
  return MoveOnto(old_name, new_name, from, to);
}

bool ReplaceFileEvenReadOnly(const std::string& from, const std::string& to) {
  const std::wstring old_name = SystemName(from), new_name = SystemName(to);
  if (old_name.empty() || new_name.empty()) return false;
  const DWORD attributes = Attributes(new_name);
  if (IsDirectory(attributes)) return false;
  if (!IsReadOnlyFile(attributes)) return MoveOnto(old_name, new_name, from, to);
  // The system moves nothing onto a read-only file, so the attribute goes
  // for the move; but the file's other names (the backup's link) share it.
  // Once the move is made it is set again on the file under the names it
  // still has (see PutBackOnReplaced); when the move fails, on the target.
  // No handle stays open on the target across the move: the system does not
  // replace a file that is open, whichever name it was opened by.
  HANDLE handle = OpenItself(new_name, 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION old;
  const bool lifted = GetFileInformationByHandle(handle, &old) &&
                      LiftReadOnly(handle) != INVALID_FILE_ATTRIBUTES;
  CloseHandle(handle);
  if (!lifted) return false;
  if (MoveOnto(old_name, new_name, from, to)) {
    PutBackOnReplaced(new_name, old);
    return true;
  }
  SetFileAttributesW(new_name.c_str(), old.dwFileAttributes);
  return false;
}

bool LinkFile(const std::string& existing, const std::string& new_name) {
  const std::wstring existing_name = SystemName(existing), link_name = SystemName(new_name);
  std::string host_new;
  if (existing_name.empty() || link_name.empty() || !HostPath(new_name, &host_new) ||
      InUse(existing_name)) {
    return false;
  }
  HoldBreaks();
  const bool linked = LinkEntry(existing_name, link_name);
  if (linked) RememberScratchFile(host_new);
  ReleaseBreaks();
  if (!linked) return false;
  g_second_names.push_back({existing_name, link_name});
  NoteChangedDirectoryOf(link_name);
  return true;
}

bool CopyFileWithTimes(const std::string& existing, const std::string& new_name) {
  const std::wstring existing_name = SystemName(existing), copy_name = SystemName(new_name);
  if (existing_name.empty() || copy_name.empty() || InUse(existing_name) ||
      !CopyWithTimes(existing, new_name)) {
    return false;
  }
  NoteChangedDirectoryOf(copy_name);
  return true;
}

// The system has no swap of two names in one step.
ExchangeOutcome ExchangeFiles(const std::string&, const std::string&) {
  return ExchangeOutcome::kNotOnThisHost;
}

namespace {

// Flushes the directory's entries; a file system that cannot flush a
// directory (ERROR_INVALID_FUNCTION) writes its entries through itself.
bool FlushDirectory(const std::wstring& directory) {
  HANDLE handle = CreateFileW(directory.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(handle) || GetLastError() == ERROR_INVALID_FUNCTION;
  CloseHandle(handle);
  return flushed;
}

}  // namespace

bool SyncDirectoryOf(const std::string& path) {
  const std::wstring name = SystemName(path);
  const size_t cut = name.find_last_of(L"\\:");
  return !name.empty() &&
         FlushDirectory(cut == std::wstring::npos ? L"." : name.substr(0, cut + 1));
}

// Moves are written through when they are made; a directory is flushed for
// the directories and links made in it. A file system that cannot flush a
// directory (ERROR_INVALID_FUNCTION) writes its entries through itself.
bool SyncDirectoryChanges() {
  bool synced = true;
  for (const std::wstring& directory : g_changed_directories) {
    if (!FlushDirectory(directory)) synced = false;
  }
  g_changed_directories.clear();
  return synced;
}

bool MakeDirectory(const std::string& path) {
  const std::wstring name = SystemName(path);
  if (name.empty() || !CreateDirectoryW(name.c_str(), nullptr)) return false;
  NoteChangedDirectoryOf(name);
  return true;
}

bool ClearAttributes(const std::string& path) {
  const std::wstring name = SystemName(path);
  const DWORD attributes = Attributes(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;  // a link has none of its own
  return SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
}

bool SameDirectoryEntry(const std::string& a, const std::string& b) {
  std::string directory_a, directory_b;
  std::wstring name_a, name_b;
  SplitEntry(a, &directory_a, &name_a);
  SplitEntry(b, &directory_b, &name_b);
  DirectoryId id_a, id_b;
  return !name_a.empty() &&
         CompareStringOrdinal(name_a.c_str(), -1, name_b.c_str(), -1, TRUE) == CSTR_EQUAL &&
         GetDirectoryId(directory_a, &id_a) && GetDirectoryId(directory_b, &id_b) &&
         !(id_a < id_b) && !(id_b < id_a);
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = Attributes(SystemName(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool PathExists(const std::string& path) { return EntryAt(SystemName(path)) != Entry::kNone; }

// The file system finds a name whatever its case, with no listing read.
bool CreateNewOwnFile(const std::string& path, File* file) { return CreateNewFile(path, file); }

bool OwnNameExists(const std::string& path) { return PathExists(path); }

// No directory is held open here: each name is looked up by its path.
bool OpenDirectoryHandle(const std::string&, DirectoryHandle* handle) {
  handle->fd = -1;
  return false;
}

bool OwnNameExistsIn(const DirectoryHandle&, const std::string&) { return false; }

void CloseDirectoryHandle(DirectoryHandle* handle) { handle->fd = -1; }

namespace {

bool IdentityThrough(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(handle, &information) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  identity->device = information.dwVolumeSerialNumber;
  identity->inode = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  identity->size = (int64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  identity->modified_ns = basic.LastWriteTime.QuadPart;
  identity->changed_ns = basic.ChangeTime.QuadPart;
  return true;
}

}  // namespace

bool IdentityOf(const File& file, FileIdentity* identity) {
  return IsOpen(file) && IdentityThrough(Handle(file.fd), identity);
}

bool IdentityOfEntry(const std::string& path, FileIdentity* identity) {
  HANDLE handle = OpenItself(SystemName(path), 0);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = IdentityThrough(handle, identity);
  CloseHandle(handle);
  return known;
}

bool HasReadOnlyAttribute(const std::string& path) {
  return IsReadOnlyFile(Attributes(SystemName(path)));
}

bool GiveDefaultPermissions(File* file) { return IsOpen(*file); }

// A file without a name is not something this host makes.
bool CreateUnnamedFile(const std::string&, File*) { return false; }

bool CreateUnnamedFileIn(const std::string&, File*) { return false; }

bool NameUnnamedFile(File*, const std::string&) { return false; }

// Only the unnamed files, which this host never makes, are asked about.
int64_t FreeSpaceOf(const File&) { return -1; }

int64_t OpenFileLimit() { return 512; }

// The system writes a file out by itself; FlushFileBuffers waits for it.
void StartWriteBack(File*) {}

bool MoveHostFileNoReplace(const char* from, const char* to) {
  return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                     MOVEFILE_WRITE_THROUGH) != 0;
}

// A link (a symbolic link, a junction, any other reparse point) counts as
// a file when it leads to one, as a POSIX host's link does.
EntryKind KindOfEntry(const std::string& path) {
  const std::wstring name = SystemName(path);
  switch (EntryAt(name)) {
    case Entry::kNone:
      return EntryKind::kNothing;
    case Entry::kDirectory:
      return EntryKind::kOther;
    case Entry::kOther:
      break;
  }
  return LeadsToDiskFile(name) ? EntryKind::kFile : EntryKind::kOther;
}

bool IsNonFileEntry(const std::string& path) { return KindOfEntry(path) == EntryKind::kOther; }

bool SpaceOfFileSystem(const std::string& path, FileSystemSpace* space) {
  const std::wstring name = SystemName(path);
  wchar_t volume[MAX_PATH + 1];
  DWORD serial = 0;
  ULARGE_INTEGER available;
  if (name.empty() || !GetVolumePathNameW(name.c_str(), volume, MAX_PATH + 1) ||
      !GetVolumeInformationW(volume, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) ||
      !GetDiskFreeSpaceExW(volume, &available, nullptr, nullptr)) {
    return false;
  }
  space->id = serial;
  space->free_bytes = static_cast<int64_t>(available.QuadPart);
  // The host tells no limit on the number of files a volume can hold.
  space->free_entries = FileSystemSpace::kNoEntryLimit;
  return true;
}

int64_t FreeSpace(const std::string& directory) {
  ULARGE_INTEGER available;
  std::wstring name = SystemName(directory);
  if (!name.empty() && name.back() != L'\\') name += L'\\';
  if (name.empty() || !GetDiskFreeSpaceExW(name.c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<int64_t>(available.QuadPart);
}

}  // namespace trelvan
