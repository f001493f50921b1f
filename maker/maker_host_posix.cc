#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>

#include "maker/maker_host.h"

namespace trelvan {

std::string ApplierBesideMaker() {
  std::error_code code;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
  if (code) return "trelvan";
  return (self.parent_path() / "trelvan").string();
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool LocalModificationTime(const std::string& path, std::tm* local) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && localtime_r(&status.st_mtime, local) != nullptr;
}

void LetOversizedWritesFail() { std::signal(SIGXFSZ, SIG_IGN); }

std::FILE* CreateUniqueFile(const std::string& prefix, std::string* path) {
  std::string pattern = prefix + ".XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    unlink(pattern.c_str());
    return nullptr;
  }
  *path = pattern;
  return file;
}

bool SyncToDisk(std::FILE* file) { return std::fflush(file) == 0 && fsync(fileno(file)) == 0; }

bool SetPatchPermissions(const std::string& path, bool executable) {
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = (executable ? 0777 : 0666) & ~mask;
  return chmod(path.c_str(), mode) == 0;
}

bool ReplaceWithRename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void* AllocateTable(size_t bytes) {
  void* table = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (table == MAP_FAILED) return nullptr;
  madvise(table, bytes, MADV_HUGEPAGE);
  return table;
}

void FreeTable(void* table, size_t bytes) { munmap(table, bytes); }

const uint8_t* MapFile(const std::string& path, size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Shared, so that pages given back are never a private copy that is lost.
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  int mapping_error = errno;
  close(fd);
  if (bytes == MAP_FAILED) {
    errno = mapping_error;
    return nullptr;
  }
  // A huge page maps 2 MiB of the file where a single byte is read: a few
  // reads at random places would hold the whole file.
  madvise(bytes, size, MADV_NOHUGEPAGE);
  return static_cast<const uint8_t*>(bytes);
}

void UnmapFile(const uint8_t* bytes, size_t size) { munmap(const_cast<uint8_t*>(bytes), size); }

void ReleaseMappedPages(const uint8_t* bytes, size_t size) {
  madvise(const_cast<uint8_t*>(bytes), size, MADV_DONTNEED);
}

void DiscardFile(const std::string& path) { unlink(path.c_str()); }

}  // namespace trelvan
