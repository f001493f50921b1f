/*
 * Implements the maker's host interface with the Windows API and the C runtime's descriptor calls
 * (_open, _write, _commit). Paths go to the ANSI forms of the calls as given; only the program's
 * own path is read in wide form. Failures become false, null or a fallback value, with errno set
 * where the header promises it. Permissions, file size limits and allocator tuning have no
 * counterpart here, so those functions return a constant or do nothing. The fault handler sits
 * first in the vectored chain and passes every exception on.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>

#include "maker/maker_host.h"
#include "maker/lost_input.h"

namespace trelvan {

// Asks for the running module's path, doubling the buffer while the path fills it, because a
// return equal to the buffer size means the path was cut short. With MAX_PATH at 260, a
// 300-character path returns 260, the buffer grows to 520, and the second call returns 300. A zero
// return falls back to the bare name.
std::string ApplierBesideMaker() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return "trelvan.exe";
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);
  }
  return (std::filesystem::path(name).parent_path() / "trelvan.exe").string();
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool LocalModificationTime(const std::string& path, std::tm* local) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  SYSTEMTIME universal;
  SYSTEMTIME here;
  // The zone's present rules, as the applier's conversion back uses them.
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) ||
      !FileTimeToSystemTime(&data.ftLastWriteTime, &universal) ||
      !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &here)) {
    return false;
  }
  *local = std::tm{};
  local->tm_year = here.wYear - 1900;
  local->tm_mon = here.wMonth - 1;
  local->tm_mday = here.wDay;
  local->tm_hour = here.wHour;
  local->tm_min = here.wMinute;
  local->tm_sec = here.wSecond;
  return true;
}

bool IsLink(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool FinalPath(const std::string& path, std::string* final_path) {
  // Backup semantics open a directory as well as a file.
  HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // When the buffer is too small, GetFinalPathNameByHandleA returns the size it needs, terminator
  // included, so one retry with that size is enough. A result that is still too large, or zero,
  // fails. The handle is closed before either outcome is checked.
  std::string name(MAX_PATH, '\0');
  DWORD length = GetFinalPathNameByHandleA(handle, name.data(), static_cast<DWORD>(name.size()), 0);
  if (length >= name.size()) {
    name.resize(length);
    length = GetFinalPathNameByHandleA(handle, name.data(), static_cast<DWORD>(name.size()), 0);
  }
  CloseHandle(handle);
  if (length == 0 || length >= name.size()) return false;
  name.resize(length);
  *final_path = name;
  return true;
}

// A Windows file runs by its name; no permission says it may.
bool IsExecutable(const std::string&) { return false; }

// Windows has no file size limit that ends a process.
void LetOversizedWritesFail() {}

void KeepFreedMemory() {}

int UsableProcessorCount() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 0;
  int count = 0;
  // Counts the set bits of the mask by clearing the lowest one on each pass, so 0b1011 takes three
  // passes.
  for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
  return count;
}

bool FindPatchDestination(const std::string& output, PatchDestination* destination,
                          std::string* error) {
  *destination = PatchDestination{};
  if (output == "-") {
    // Binary mode keeps the C runtime from turning each newline byte of the patch into two bytes.
    _setmode(_fileno(stdout), _O_BINARY);
    destination->stream = stdout;
    destination->standard_output = true;
    return true;
  }
  struct _stat64 status;
  if (_stat64(output.c_str(), &status) == 0 && (status.st_mode & _S_IFDIR)) {
    *error = "\"" + output + "\" is a directory; give the patch a file name";
    return false;
  }
  // A device (NUL, CON) or a named pipe is written through; it cannot be
  // renamed over.
  HANDLE handle = CreateFileA(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  // OPEN_EXISTING makes the open fail for a missing file, which then goes to file_path like a
  // regular one. The handle only serves to ask the type and is closed before the stream is opened
  // again by name.
  if (handle != INVALID_HANDLE_VALUE) {
    DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
      destination->stream = std::fopen(output.c_str(), "wb");
      if (destination->stream == nullptr) {
        *error = "cannot write \"" + output + "\": " + std::strerror(errno);
        return false;
      }
      return true;
    }
  }
  // Every other output, existing or not, is kept as given as the file to create or replace.
  destination->file_path = output;
  return true;
}

// Tries up to 100 names of the form prefix.N, with N below 1000000, from a generator seeded once.
// _O_EXCL makes the open fail on a name that exists, so a taken name is skipped and any other
// error ends the search. After 100 taken names, errno is EEXIST.
std::FILE* CreateUniqueFile(const std::string& prefix, std::string* path) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "." + std::to_string(random() % 1000000);
    int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
      _close(fd);
      _unlink(name.c_str());
      return nullptr;
    }
    *path = name;
    return file;
  }
  errno = EEXIST;
  return nullptr;
}

// fflush moves the stream's buffer to the descriptor, then _commit has the system write the
// descriptor's data to disk.
bool SyncToDisk(std::FILE* file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

// A Windows file runs by its name; there is no permission to give.
bool SetPatchPermissions(const std::string&, bool) { return true; }

bool ReplaceWithRename(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  // Only a denied access keeps its own errno; every other failure is reported as EIO.
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return false;
}

// Large pages need a privilege that users seldom hold: ordinary pages.
void* AllocateTable(size_t bytes) {
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// MEM_RELEASE takes a size of 0 and frees the whole region that VirtualAlloc reserved, so bytes is
// not used.
void FreeTable(void* table, size_t) { VirtualFree(table, 0, MEM_RELEASE); }

const uint8_t* MapFile(const std::string& path, size_t size) {
  // EIO covers every failure below except a view that fails for lack of memory, which gives
  // ENOMEM.
  errno = EIO;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // A size of 0 maps the file at its full length; the view then takes only the first size bytes.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  if (mapping == nullptr) return nullptr;
  // The view keeps the mapping open.
  void* bytes = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size);
  if (bytes == nullptr && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) errno = ENOMEM;
  CloseHandle(mapping);
  return static_cast<const uint8_t*>(bytes);
}

void UnmapFile(const uint8_t* bytes, size_t) { UnmapViewOfFile(bytes); }

// Unlocking pages that are not locked takes them out of the working set.
void ReleaseMappedPages(const uint8_t* bytes, size_t size) {
  VirtualUnlock(const_cast<uint8_t*>(bytes), size);
}

// The working set less the private memory committed: about the pages of
// mapped files that the process holds.
size_t ResidentMappedBytes() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return SIZE_MAX;
  // The subtraction is clamped, so a private commit larger than the working set yields 0 instead
  // of wrapping.
  return counters.WorkingSetSize - std::min(counters.WorkingSetSize, counters.PagefileUsage);
}

void DiscardFile(const char* path) { _unlink(path); }

namespace {

LONG CALLBACK OnMappedReadFault(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  // For an in-page error, the second parameter holds the address whose read failed;
  // EndRunIfInputLost judges the fault by that address.
  if (record->ExceptionCode == EXCEPTION_IN_PAGE_ERROR && record->NumberParameters >= 2) {
    EndRunIfInputLost(reinterpret_cast<const void*>(record->ExceptionInformation[1]));
  }
  // Continuing the search hands the fault to later handlers, as the header requires for any fault
  // that EndRunIfInputLost returns from.
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool CatchMappedReadFaults() { return AddVectoredExceptionHandler(1, OnMappedReadFault) != nullptr; }

void WriteStandardErrorAtOnce(const char* text, size_t length) {
  while (length > 0) {
    // Loops over partial writes. A zero or failed write ends the loop silently, since nothing is
    // reported from here.
    int written = _write(2, text, static_cast<unsigned>(length));
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void WaitUntilProcessEnds() {
  // Sleep(INFINITE) does not return on its own; the loop keeps the function from ever returning.
  for (;;) Sleep(INFINITE);
}

}  // namespace trelvan
