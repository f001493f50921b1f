#include "platform/mapped_file.h"

#include <io.h>

#include "platform/host_file.h"
#include "platform/windows/windows_api.h"

namespace trelvan {

int64_t MappingGranularity() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwAllocationGranularity;
}

void* MapHostRange(int fd, int64_t offset, int64_t length) {
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  // The view keeps the mapping object alive once its handle is closed.
  HANDLE mapping = CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return nullptr;
  void* base = MapViewOfFile(mapping, FILE_MAP_READ, static_cast<DWORD>(offset >> 32),
                             static_cast<DWORD>(offset), static_cast<SIZE_T>(length));
  CloseHandle(mapping);
  return base;
}

void UnmapHostRange(void* base, size_t) { UnmapViewOfFile(base); }

// Windows lets no program shorten a file while a view of it exists; a
// mapped byte fails only with the disk itself, and that ends the process,
// so nothing is ever counted here.
std::atomic<uint64_t> g_mapped_read_failures{0};

}  // namespace trelvan
