#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "maker/maker_host.h"
#include "maker/lost_input.h"
#include "maker/name_text.h"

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

bool IsLink(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool FinalPath(const std::string& path, std::string* final_path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  *final_path = resolved;
  std::free(resolved);
  return true;
}

bool IsExecutable(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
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

void KeepFreedMemory() {
#ifdef __GLIBC__
  // Blocks up to the largest the allocator serves from its own heaps; freed
  // memory is given back once 1 GiB of it is free at the top of a heap.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

namespace {

constexpr int kMostLinks = 40;  // as many as the system follows in a path

std::string CannotWrite(const std::string& path) {
  return "cannot write \"" + path + "\": " + std::strerror(errno);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A link in a directory that everyone may write to but where only owners
// remove names (a sticky one, like /tmp), owned by neither this user nor
// the directory's owner: another user may have laid it there for this
// program to follow. The system refuses to follow such links where it
// guards them; the maker follows links by itself, so it checks.
bool LaidByAnotherUser(const std::string& link, const struct stat& link_status) {
  struct stat directory;
  if (stat(DirectoryOf(link).c_str(), &directory) != 0) return false;
  bool shared = (directory.st_mode & S_ISVTX) != 0 && (directory.st_mode & S_IWOTH) != 0;
  return shared && link_status.st_uid != geteuid() && link_status.st_uid != directory.st_uid;
}

// Follows the links that path is to a name that is none (it may not
// exist): *file.
bool FollowLinks(std::string path, std::string* file, std::string* error) {
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      *file = path;
      return true;
    }
    if (LaidByAnotherUser(path, status)) {
      *error = Quoted(path) + " is a link that another user made in a shared directory; "
               "it is not followed";
      return false;
    }
    char target[PATH_MAX];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    if (length < 0 || length == static_cast<ssize_t>(sizeof target)) {
      *error = CannotWrite(path);
      return false;
    }
    std::string next(target, static_cast<size_t>(length));
    path = next[0] == '/' ? next : DirectoryOf(path) + "/" + next;
  }
  errno = ELOOP;
  *error = CannotWrite(path);
  return false;
}

bool OpenThrough(const std::string& output, int flags, PatchDestination* destination,
                 std::string* error) {
  int fd = open(output.c_str(), O_WRONLY | O_CLOEXEC | flags);
  std::FILE* stream = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (stream == nullptr) {
    *error = CannotWrite(output);
    if (fd >= 0) close(fd);
    return false;
  }
  destination->stream = stream;
  return true;
}

}  // namespace

bool FindPatchDestination(const std::string& output, PatchDestination* destination,
                          std::string* error) {
  *destination = PatchDestination{};
  if (output == "-") {
    destination->stream = stdout;
    destination->standard_output = true;
    return true;
  }
  struct stat status;
  if (stat(output.c_str(), &status) != 0) {
    // Missing, or a link to a missing file: made where the links lead.
    return FollowLinks(output, &destination->file_path, error);
  }
  if (S_ISDIR(status.st_mode)) {
    *error = Quoted(output) + " is a directory; give the patch a file name";
    return false;
  }
  if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
    // Standard output by another name (/dev/stdout) is written as it is
    // open: a pipe that another user made cannot be opened again.
    struct stat standard_output;
    if (fstat(STDOUT_FILENO, &standard_output) == 0 && standard_output.st_dev == status.st_dev &&
        standard_output.st_ino == status.st_ino && standard_output.st_rdev == status.st_rdev) {
      destination->stream = stdout;
      destination->standard_output = true;
      return true;
    }
    return OpenThrough(output, 0, destination, error);
  }
  if (!S_ISREG(status.st_mode)) {
    *error = Quoted(output) + " is neither a file, a pipe nor a terminal; no patch is written there";
    return false;
  }
  if (!FollowLinks(output, &destination->file_path, error)) return false;
  struct stat named;
  if (stat(destination->file_path.c_str(), &named) == 0 && named.st_dev == status.st_dev &&
      named.st_ino == status.st_ino) {
    return true;
  }
  // A file that no name in a directory reaches any more (/dev/stdout
  // redirected to a file since removed): written in place.
  destination->file_path.clear();
  return OpenThrough(output, O_TRUNC, destination, error);
}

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

size_t ResidentMappedBytes() {
  // The third number counts the resident pages backed by files.
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SIZE_MAX;
  char text[128];
  ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  unsigned long long size = 0, resident = 0, file_backed = 0;
  if (length <= 0) return SIZE_MAX;
  text[length] = '\0';
  if (std::sscanf(text, "%llu %llu %llu", &size, &resident, &file_backed) != 3) return SIZE_MAX;
  return static_cast<size_t>(file_backed) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void DiscardFile(const char* path) { unlink(path); }

namespace {

// What SIGBUS did before: where a fault outside the inputs goes.
struct sigaction earlier_action;

void OnMappedReadFault(int signal_number, siginfo_t* info, void* context) {
  EndRunIfInputLost(info->si_addr);
  if (earlier_action.sa_flags & SA_SIGINFO) {
    earlier_action.sa_sigaction(signal_number, info, context);
  } else if (earlier_action.sa_handler != SIG_DFL && earlier_action.sa_handler != SIG_IGN) {
    earlier_action.sa_handler(signal_number);
  } else {
    signal(signal_number, SIG_DFL);
    raise(signal_number);
  }
}

}  // namespace

bool CatchMappedReadFaults() {
  struct sigaction action = {};
  action.sa_sigaction = OnMappedReadFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGBUS, &action, &earlier_action) == 0;
}

void WriteStandardErrorAtOnce(const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = write(STDERR_FILENO, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void WaitUntilProcessEnds() {
  for (;;) pause();
}

}  // namespace trelvan
