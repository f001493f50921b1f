#include "platform/directory.h"

#include "platform/path.h"
#include "platform/windows/system_path.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

namespace trelvan {

namespace {

// The host's side of a listing: the system's search over one directory and
// the entry it returned last and has not been given out yet.
struct Search {
  std::wstring directory;  // ends with "\"
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW found;
  bool pending = false;
};

Search* SearchOf(const Listing& listing) { return static_cast<Search*>(listing.handle); }

// The directory's identity: the volume's serial number and the file index.
// Opening follows links, so a junction has the identity of its target.
bool IdOf(const std::wstring& directory, DirectoryId* id) {
  HANDLE handle = CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = GetFileInformationByHandle(handle, &information) != 0 &&
                     (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  CloseHandle(handle);
  if (!known) return false;
  id->device = information.dwVolumeSerialNumber;
  id->inode = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

// The system's name of a directory, ending with "\": "C:" is the current
// directory of drive C:, as in DOS.
std::wstring SystemDirectory(const std::string& dos_directory) {
  std::string host;
  if (!HostPath(dos_directory, &host)) return std::wstring();
  std::wstring directory = SystemPath(host);
  if (directory.back() != L'\\') directory += L'\\';
  return directory;
}

// Starts the system's search from the first entry. A directory without any
// entry (a drive's empty root) gives an empty search, not a failure.
bool StartSearch(Search* search) {
  search->find = FindFirstFileW((search->directory + L"*").c_str(), &search->found);
  search->pending = search->find != INVALID_HANDLE_VALUE;
  return search->pending || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void EndSearch(Search* search) {
  if (search->find != INVALID_HANDLE_VALUE) FindClose(search->find);
  search->find = INVALID_HANDLE_VALUE;
  search->pending = false;
}

// The name a DOS path can use for an entry: its own, or its short name when
// code page 437 cannot write the long one. False when there is none.
bool DosName(const WIN32_FIND_DATAW& found, std::string* name) {
  if (DosFromWide(found.cFileName, name)) return true;
  return found.cAlternateFileName[0] != L'\0' && DosFromWide(found.cAlternateFileName, name);
}

bool HoldsSeparatorOrControl(const std::string& name) {
  for (char c : name) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

}  // namespace

bool OpenListing(const std::string& dos_directory, Listing* listing) {
  CloseListing(listing);
  const std::wstring directory = SystemDirectory(dos_directory);
  DirectoryId id;
  if (directory.empty() || !IdOf(directory, &id)) return false;
  Search* search = new Search;
  search->directory = directory;
  if (!StartSearch(search)) {
    delete search;
    return false;
  }
  listing->handle = search;
  listing->id = id;
  return true;
}

bool NextEntry(Listing* listing, DirectoryEntry* entry) {
  Search* search = SearchOf(*listing);
  if (search == nullptr) return false;
  while (search->pending) {
    const WIN32_FIND_DATAW found = search->found;
    search->pending = FindNextFileW(search->find, &search->found) != 0;
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (!DosName(found, &entry->name) || HoldsSeparatorOrControl(entry->name)) continue;
    entry->is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (entry->is_directory && !IdOf(search->directory + name, &entry->id)) continue;
    entry->is_hidden = (found.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    return true;
  }
  return false;
}

bool ListedFileSize(const Listing& listing, const std::string& name, int64_t* size) {
  const Search* search = SearchOf(listing);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (search == nullptr ||
      !GetFileAttributesExW((search->directory + WideFromDos(name)).c_str(), GetFileExInfoStandard,
                            &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  *size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

void RewindListing(Listing* listing) {
  Search* search = SearchOf(*listing);
  if (search == nullptr) return;
  EndSearch(search);
  StartSearch(search);
}

void CloseListing(Listing* listing) {
  Search* search = SearchOf(*listing);
  if (search == nullptr) return;
  EndSearch(search);
  delete search;
  listing->handle = nullptr;
}

bool GetDirectoryId(const std::string& dos_directory, DirectoryId* id) {
  const std::wstring directory = SystemDirectory(dos_directory);
  return !directory.empty() && IdOf(directory, id);
}

bool IsPseudoFileSystem(const std::string&) { return false; }

}  // namespace trelvan
