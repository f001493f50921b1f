#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

namespace {

// The processors a control group's quota gives, rounded up: its cpu.max
// (quota and period), or "max" for none. 0 where there is no quota.
int QuotaProcessors(const std::filesystem::path& group) {
  std::ifstream in(group / "cpu.max");
  std::string quota;
  int64_t period = 0;
  if (!(in >> quota >> period) || quota == "max" || period <= 0) return 0;
  const int64_t allowed = std::strtoll(quota.c_str(), nullptr, 10);
  return allowed > 0 ? static_cast<int>((allowed + period - 1) / period) : 0;
}

// The smallest quota of the process's control group and those above it;
// 0 where none has one (or the host has no unified control groups).
int ControlGroupProcessors() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) != 0) continue;
    int smallest = 0;
    for (std::filesystem::path group = "/sys/fs/cgroup" + line.substr(3);
         group.string().size() >= std::string("/sys/fs/cgroup").size(); group = group.parent_path()) {
      const int allowed = QuotaProcessors(group);
      if (allowed > 0 && (smallest == 0 || allowed < smallest)) smallest = allowed;
    }
    return smallest;
  }
  return 0;
}

}  // namespace

int UsableProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int count = 0;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) count = CPU_COUNT(&allowed);
  const int quota = ControlGroupProcessors();
  if (quota > 0 && (count == 0 || quota < count)) count = quota;
  return count;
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
