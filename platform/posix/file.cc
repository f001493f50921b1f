#include "platform/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <memory>
#include <set>

#include "platform/host_file.h"
#include "platform/path.h"
#include "platform/scratch.h"
#include "platform/terminal.h"

namespace trelvan {

namespace {

// Takes over an open descriptor when it is a regular file; a FIFO or device
// opened without blocking is closed again and refused. A descriptor opened
// without blocking (opened_nonblocking) blocks again from here on: no other
// status flag is ever set on the run's descriptors.
bool Attach(int fd, bool opened_nonblocking, File* file) {
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return false;
  }
  if (opened_nonblocking) fcntl(fd, F_SETFL, 0);
  AttachDescriptor(fd, status.st_size, file);
  return true;
}

bool IsReadOnly(const struct stat& status) { return (status.st_mode & S_IWUSR) == 0; }

// The run's own files are made for its owner alone, whatever the umask, so
// that no other user can open one between its making and its use.
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// Directories whose entries changed since the last SyncDirectoryChanges.
std::set<std::string> g_changed_directories;

void NoteChangedDirectoryOf(const std::string& host_path) {
  const size_t slash = host_path.find_last_of('/');
  if (slash == std::string::npos) {
    g_changed_directories.insert(".");
  } else {
    g_changed_directories.insert(slash == 0 ? "/" : host_path.substr(0, slash));
  }
}

// rename(2) for the named host paths; the entry under from is no longer a
// scratch file of the run.
bool RenameHost(const std::string& host_from, const std::string& host_to) {
  if (rename(host_from.c_str(), host_to.c_str()) != 0) return false;
  // Neither name is the run's to remove now: the file under host_to has
  // been handed over, and whatever it replaced is gone.
  ForgetScratchFile(host_from);
  ForgetScratchFile(host_to);
  NoteEntryRemoved(host_from);
  NoteEntryAdded(host_to);
  NoteChangedDirectoryOf(host_to);
  return true;
}

}  // namespace

bool WriteAt(int fd, const uint8_t* data, int64_t count, int64_t position) {
  while (count > 0) {
    ssize_t written = pwrite(fd, data, static_cast<size_t>(count), position);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    count -= written;
    position += written;
  }
  return true;
}

int64_t ReadAt(int fd, uint8_t* data, int64_t count, int64_t position) {
  int64_t total = 0;
  while (total < count) {
    ssize_t got = pread(fd, data + total, static_cast<size_t>(count - total), position + total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    total += got;
  }
  return total;
}

int64_t CopyInHost(int from_fd, int64_t from_position, int to_fd, int64_t to_position,
                   int64_t count) {
  int64_t done = 0;
#if defined(__linux__)
  while (done < count) {
    loff_t in = from_position + done;
    loff_t out = to_position + done;
    const ssize_t copied = copy_file_range(from_fd, &in, to_fd, &out,
                                           static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30)), 0);
    if (copied > 0) {
      done += copied;
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    // The end of the file, or a file system that does not copy so: the
    // caller's reads and writes tell what is there.
    if (copied == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
        errno == EOPNOTSUPP) {
      break;
    }
    return -1;
  }
#else
  (void)from_fd, (void)from_position, (void)to_fd, (void)to_position, (void)count;
#endif
  return done;
}

bool CloseDescriptor(int fd) { return close(fd) == 0; }

bool CutDescriptor(int fd, int64_t size) { return ftruncate(fd, size) == 0; }

bool ReserveDescriptorSpace(int fd, int64_t bytes) {
#if defined(__linux__)
  return bytes <= 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0;
#else
  (void)fd;
  (void)bytes;
  return false;
#endif
}

bool SyncDescriptor(int fd) { return fsync(fd) == 0; }

bool RemoveHostFile(const char* host_path) { return unlink(host_path) == 0; }

namespace {

bool MoveNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system that cannot refuse for us: a second name fails when the
  // name is taken, and the first then goes.
  if (link(from, to) != 0) return false;
  return unlink(from) == 0;
}

}  // namespace

bool MoveHostFileNoReplace(const char* from, const char* to) {
  if (!MoveNoReplace(from, to)) return false;
  NoteEntryRemoved(from);
  NoteEntryAdded(to);
  return true;
}

namespace {

// The held directory (see MakeHeldHostDirectory), kept where a signal
// handler can read it: its descriptor, its name as made, and the name of
// its descriptor under /proc when names below it go through that.
volatile sig_atomic_t g_held_directory = -1;
char g_held_made[PATH_MAX];
char g_held_reach[64];

// A directory of this process's user, which from now on only the user may
// list, enter or change, whatever the umask made of it.
bool OnlyOursToEnter(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         fchmod(fd, S_IRWXU) == 0;
}

// True when path leads to the directory open as fd.
bool LeadsTo(const char* path, int fd) {
  struct stat through, held;
  return stat(path, &through) == 0 && fstat(fd, &held) == 0 && through.st_dev == held.st_dev &&
         through.st_ino == held.st_ino;
}

}  // namespace

bool MakeHeldHostDirectory(const std::string& host_path, std::string* reach) {
  if (g_held_directory >= 0 || host_path.size() >= sizeof(g_held_made)) return false;
  if (mkdir(host_path.c_str(), S_IRWXU) != 0) return false;
  // Whoever owns the directory around it may have put another in its place
  // meanwhile: that one is not ours, nor empty of others' files.
  const int fd = open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    rmdir(host_path.c_str());
    return false;
  }
  if (!OnlyOursToEnter(fd)) {
    close(fd);
    return false;
  }
  host_path.copy(g_held_made, host_path.size());
  g_held_made[host_path.size()] = '\0';
  const std::string through_descriptor = "/proc/self/fd/" + std::to_string(fd);
  g_held_reach[0] = '\0';
  if (LeadsTo(through_descriptor.c_str(), fd)) {
    through_descriptor.copy(g_held_reach, through_descriptor.size());
    g_held_reach[through_descriptor.size()] = '\0';
    *reach = through_descriptor + "/";
  } else {
    *reach = host_path + "/";
  }
  g_held_directory = fd;
  return true;
}

void RemoveHeldHostDirectory() {
  const int fd = g_held_directory;
  if (fd < 0) return;
  if (g_held_reach[0] != '\0') {
    // Wherever the directory is now.
    char current[PATH_MAX];
    const ssize_t length = readlink(g_held_reach, current, sizeof(current) - 1);
    if (length > 0) {
      current[length] = '\0';
      rmdir(current);
    }
  } else {
    rmdir(g_held_made);
  }
  g_held_directory = -1;
  close(fd);
}

bool TakeOverPermissionsAndTimes(const File& from, File* to) {
  struct stat status;
  if (fstat(from.fd, &status) != 0 || fchmod(to->fd, status.st_mode & 07777) != 0) return false;
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  return futimens(to->fd, times) == 0;
}

bool OpenFile(const std::string& path, File* file) {
  std::string host;
  if (!HostPath(path, &host)) return false;
  int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  return fd >= 0 && Attach(fd, true, file);
}

bool CreateFile(const std::string& path, File* file) {
  std::string host;
  if (!HostPath(path, &host)) return false;
  struct stat status;
  if (stat(host.c_str(), &status) == 0 && (!S_ISREG(status.st_mode) || IsReadOnly(status))) {
    return false;
  }
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) NoteEntryAdded(host);
  return fd >= 0 && Attach(fd, true, file);
}

namespace {

bool CreateNewHostFile(const std::string& host, File* file) {
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnly);
  if (fd >= 0) NoteEntryAdded(host);
  return fd >= 0 && Attach(fd, false, file);
}

bool HostEntryExists(const std::string& host) {
  struct stat status;
  return lstat(host.c_str(), &status) == 0;
}

}  // namespace

bool CreateNewFile(const std::string& path, File* file) {
  std::string host;
  return HostPath(path, &host) && CreateNewHostFile(host, file);
}

bool CreateNewOwnFile(const std::string& path, File* file) {
  std::string host;
  return HostPathOfOwnName(path, &host) && CreateNewHostFile(host, file);
}

namespace {

// The directory part of a host path, with its slash; "." for a bare name.
std::string HostDirectoryOf(const std::string& host) {
  const size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? "." : host.substr(0, slash + 1);
}

// Opens a file without a name, owner-only, in the host directory; -1 (errno
// set) when it cannot be made there.
int OpenUnnamedIn(const std::string& host_directory) {
  return open(host_directory.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, kOwnerOnly);
}

// Takes the descriptor of a file without a name into file.
bool AttachUnnamed(int fd, File* file) {
  if (fd < 0 || !Attach(fd, false, file)) return false;
  file->unnamed = true;
  return true;
}

}  // namespace

bool CreateUnnamedFile(const std::string& path, File* file) {
  std::string host;
  size_t existing_length;
  if (!HostPathAndExistingPart(path, &host, &existing_length)) return false;
  // The nearest directory along the path that exists: the directories made
  // below it later are on the same file system, where the file can be named.
  // The lookup has found it, unless the path changes meanwhile.
  std::string directory = HostDirectoryOf(host);
  if (existing_length + 1 < directory.size()) {
    const std::string existing = host.substr(0, existing_length);
    directory = existing.empty() ? "." : existing.back() == '/' ? existing : existing + "/";
  }
  int fd;
  while ((fd = OpenUnnamedIn(directory)) < 0 && errno == ENOENT && directory != "/" &&
         directory != ".") {
    directory.pop_back();
    directory = HostDirectoryOf(directory);
  }
  return AttachUnnamed(fd, file);
}

bool CreateUnnamedFileIn(const std::string& directory, File* file) {
  std::string host;
  if (!HostPath(directory, &host)) return false;
  return AttachUnnamed(OpenUnnamedIn(host), file);
}

int64_t OpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? INT32_MAX : static_cast<int64_t>(limit.rlim_cur);
}

bool CreatePendingFile(const std::string& name, File* file) {
  std::string host;
  struct stat status;
  if (!HostPathOfOwnName(name, &host) || lstat(host.c_str(), &status) == 0) return false;
  const int fd = OpenUnnamedIn(HostDirectoryOf(host));
  if (fd < 0) return CreateOwnScratchFile(name, file);
  return AttachUnnamed(fd, file);
}

namespace {

// Links an unnamed file at host, where no entry may exist, once what is
// buffered is written; as_scratch: the name is a scratch file of the run.
bool LinkUnnamedFile(File* file, const std::string& host, bool as_scratch) {
  if (!IsOpen(*file) || !FlushBuffer(file)) return false;
  const std::string descriptor = "/proc/self/fd/" + std::to_string(file->fd);
  if (as_scratch) HoldBreaks();
  const bool named =
      linkat(file->fd, "", AT_FDCWD, host.c_str(), AT_EMPTY_PATH) == 0 ||
      linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, host.c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (named && as_scratch) RememberScratchFile(host);
  if (as_scratch) ReleaseBreaks();
  if (!named) return false;
  file->unnamed = false;
  NoteEntryAdded(host);
  NoteChangedDirectoryOf(host);
  return true;
}

}  // namespace

bool NamePendingFile(File* file, const std::string& name) {
  if (!file->unnamed) return true;
  std::string host;
  return HostPathOfOwnName(name, &host) && LinkUnnamedFile(file, host, true);
}

bool NameUnnamedFile(File* file, const std::string& path) {
  std::string host;
  return file->unnamed && HostPath(path, &host) && LinkUnnamedFile(file, host, false);
}

bool SyncFile(File* file) {
  return IsOpen(*file) && FlushBuffer(file) && fsync(file->fd) == 0;
}

void StartWriteBack(File* file) {
  if (IsOpen(*file) && FlushBuffer(file)) sync_file_range(file->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool SetFileStamp(File* file, uint32_t dos_stamp) {
  if (!IsOpen(*file) || !FlushBuffer(file)) return false;
  uint32_t time = dos_stamp & 0xFFFF;
  uint32_t date = dos_stamp >> 16;
  struct tm local = {};
  local.tm_year = static_cast<int>(80 + (date >> 9));
  local.tm_mon = static_cast<int>(((date >> 5) & 15) - 1);
  local.tm_mday = static_cast<int>(date & 31);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_min = static_cast<int>((time >> 5) & 63);
  local.tm_sec = static_cast<int>((time & 31) * 2);
  local.tm_isdst = -1;
  time_t seconds = mktime(&local);
  if (seconds == static_cast<time_t>(-1)) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = seconds;
  times[1].tv_nsec = 0;
  return futimens(file->fd, times) == 0;
}

bool CopyPermissions(const File& from, File* to) {
  struct stat status;
  if (!IsOpen(from) || !IsOpen(*to) || fstat(from.fd, &status) != 0) return false;
  return fchmod(to->fd, (status.st_mode & 0755) | S_IRUSR | S_IWUSR) == 0;
}

namespace {

// Removes the name unless it is a directory, or a read-only file when
// read_only_too is not set; the mode of the file is never touched.
bool Unlink(const std::string& path, bool read_only_too) {
  std::string host;
  if (!HostPath(path, &host)) return false;
  struct stat status;
  if (lstat(host.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return false;
  if (!read_only_too && S_ISREG(status.st_mode) && IsReadOnly(status)) return false;
  if (unlink(host.c_str()) != 0) return false;
  ForgetScratchFile(host);
  NoteEntryRemoved(host);
  return true;
}

}  // namespace

bool DeleteFile(const std::string& path) { return Unlink(path, false); }

bool DeleteFileEvenReadOnly(const std::string& path) { return Unlink(path, true); }

bool RenameFile(const std::string& from, const std::string& to) {
  std::string host_from, host_to;
  if (!HostPath(from, &host_from) || !HostPath(to, &host_to)) return false;
  struct stat status;
  if (lstat(host_to.c_str(), &status) == 0) return false;
  return RenameHost(host_from, host_to);
}

bool ReplaceFile(const std::string& from, const std::string& to) {
  std::string host_from, host_to;
  if (!HostPath(from, &host_from) || !HostPath(to, &host_to)) return false;
  struct stat status;
  if (lstat(host_to.c_str(), &status) == 0 &&
      (S_ISDIR(status.st_mode) || (S_ISREG(status.st_mode) && IsReadOnly(status)))) {
    return false;
  }
  return RenameHost(host_from, host_to);
}

bool ReplaceFileEvenReadOnly(const std::string& from, const std::string& to) {
  std::string host_from, host_to;
  if (!HostPath(from, &host_from) || !HostPath(to, &host_to)) return false;
  struct stat status;
  if (lstat(host_to.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return false;
  return RenameHost(host_from, host_to);
}

ExchangeOutcome ExchangeFiles(const std::string& own_name, const std::string& path) {
  std::string host_own, host_path;
  if (!HostPathOfOwnName(own_name, &host_own) || !HostPath(path, &host_path)) {
    return ExchangeOutcome::kFailed;
  }
  if (renameat2(AT_FDCWD, host_own.c_str(), AT_FDCWD, host_path.c_str(), RENAME_EXCHANGE) != 0) {
    return errno == EINVAL || errno == ENOSYS ? ExchangeOutcome::kNotOnThisHost
                                              : ExchangeOutcome::kFailed;
  }
  ForgetScratchFile(host_own);
  ForgetScratchFile(host_path);
  NoteChangedDirectoryOf(host_own);
  NoteChangedDirectoryOf(host_path);
  return ExchangeOutcome::kExchanged;
}

bool LinkFile(const std::string& existing, const std::string& new_name) {
  std::string host_existing, host_new;
  if (!HostPath(existing, &host_existing) || !HostPathOfOwnName(new_name, &host_new)) return false;
  HoldBreaks();
  const bool linked = link(host_existing.c_str(), host_new.c_str()) == 0;
  if (linked) RememberScratchFile(host_new);
  ReleaseBreaks();
  if (linked) {
    NoteEntryAdded(host_new);
    NoteChangedDirectoryOf(host_new);
  }
  return linked;
}

bool CopyFileWithTimes(const std::string& existing, const std::string& new_name) {
  std::string host_new;
  if (!HostPathOfOwnName(new_name, &host_new) || !CopyWithTimes(existing, new_name)) return false;
  NoteChangedDirectoryOf(host_new);
  return true;
}

bool SyncDirectoryChanges() {
  bool synced = true;
  for (const std::string& directory : g_changed_directories) {
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) synced = false;
    if (fd >= 0) close(fd);
  }
  g_changed_directories.clear();
  return synced;
}

bool SyncDirectoryOf(const std::string& path) {
  std::string host;
  if (!HostPath(path, &host)) return false;
  const size_t slash = host.find_last_of('/');
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  return synced;
}

bool MakeDirectory(const std::string& path) {
  std::string host;
  if (!HostPath(path, &host)) return false;
  if (mkdir(host.c_str(), 0777) != 0) return false;
  NoteEntryAdded(host);
  NoteChangedDirectoryOf(host);
  return true;
}

bool ClearAttributes(const std::string& path) {
  std::string host;
  if (!HostPath(path, &host)) return false;
  struct stat status;
  if (lstat(host.c_str(), &status) != 0) return false;
  if (S_ISLNK(status.st_mode)) return true;  // a link has no attributes of its own
  return chmod(host.c_str(), (status.st_mode & 07777) | S_IWUSR) == 0;
}

bool SameDirectoryEntry(const std::string& a, const std::string& b) {
  std::string host_a, host_b;
  if (!HostPath(a, &host_a) || !HostPath(b, &host_b)) return false;
  const size_t slash_a = host_a.find_last_of('/');
  const size_t slash_b = host_b.find_last_of('/');
  const std::string name_a = slash_a == std::string::npos ? host_a : host_a.substr(slash_a + 1);
  const std::string name_b = slash_b == std::string::npos ? host_b : host_b.substr(slash_b + 1);
  const std::string directory_a = slash_a == std::string::npos ? "." : host_a.substr(0, slash_a + 1);
  const std::string directory_b = slash_b == std::string::npos ? "." : host_b.substr(0, slash_b + 1);
  struct stat status_a, status_b;
  return name_a == name_b && stat(directory_a.c_str(), &status_a) == 0 &&
         stat(directory_b.c_str(), &status_b) == 0 && status_a.st_dev == status_b.st_dev &&
         status_a.st_ino == status_b.st_ino;
}

bool HasReadOnlyAttribute(const std::string& path) {
  std::string host;
  struct stat status;
  return HostPath(path, &host) && stat(host.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         IsReadOnly(status);
}

bool GiveDefaultPermissions(File* file) {
  const mode_t mask = umask(0);
  umask(mask);
  return IsOpen(*file) && fchmod(file->fd, 0666 & ~mask) == 0;
}

EntryKind KindOfEntry(const std::string& path) {
  std::string host;
  struct stat status;
  if (!HostPath(path, &host) || lstat(host.c_str(), &status) != 0) return EntryKind::kNothing;
  if (S_ISREG(status.st_mode)) return EntryKind::kFile;
  const bool leads_to_file = stat(host.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  return leads_to_file ? EntryKind::kFile : EntryKind::kOther;
}

bool IsNonFileEntry(const std::string& path) { return KindOfEntry(path) == EntryKind::kOther; }

bool SpaceOfFileSystem(const std::string& path, FileSystemSpace* space) {
  std::string host;
  if (!HostPath(path, &host)) return false;
  // The nearest directory along the path that exists holds what is made
  // below it.
  struct stat status;
  struct statvfs file_system;
  while (stat(host.c_str(), &status) != 0 || statvfs(host.c_str(), &file_system) != 0) {
    if (host == "." || host == "/") return false;
    const size_t slash = host.find_last_of('/');
    host = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  }
  space->id = static_cast<uint64_t>(status.st_dev);
  space->free_bytes = static_cast<int64_t>(file_system.f_bavail) *
                      static_cast<int64_t>(file_system.f_frsize);
  // A file system that makes its inodes as it needs them counts none.
  space->free_entries = file_system.f_files == 0 ? FileSystemSpace::kNoEntryLimit
                                                 : static_cast<int64_t>(file_system.f_favail);
  return true;
}

bool DirectoryExists(const std::string& path) {
  std::string host;
  struct stat status;
  return HostPath(path, &host) && stat(host.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool PathExists(const std::string& path) {
  std::string host;
  return HostPath(path, &host) && HostEntryExists(host);
}

bool OwnNameExists(const std::string& path) {
  std::string host;
  return HostPathOfOwnName(path, &host) && HostEntryExists(host);
}

bool OpenDirectoryHandle(const std::string& path, DirectoryHandle* handle) {
  std::string host;
  if (!HostPath(path, &host)) return false;
  handle->fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return handle->fd >= 0;
}

bool OwnNameExistsIn(const DirectoryHandle& handle, const std::string& name) {
  struct stat status;
  return handle.fd >= 0 && name.find('/') == std::string::npos &&
         fstatat(handle.fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

void CloseDirectoryHandle(DirectoryHandle* handle) {
  if (handle->fd >= 0) close(handle->fd);
  handle->fd = -1;
}

namespace {

void TakeIdentity(const struct stat& status, FileIdentity* identity) {
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  identity->size = status.st_size;
  identity->modified_ns = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
  identity->changed_ns = status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec;
}

}  // namespace

bool IdentityOf(const File& file, FileIdentity* identity) {
  struct stat status;
  if (!IsOpen(file) || fstat(file.fd, &status) != 0) return false;
  TakeIdentity(status, identity);
  return true;
}

bool IdentityOfEntry(const std::string& path, FileIdentity* identity) {
  std::string host;
  struct stat status;
  if (!HostPath(path, &host) || lstat(host.c_str(), &status) != 0) return false;
  TakeIdentity(status, identity);
  return true;
}

int64_t FreeSpaceOf(const File& file) {
  struct statvfs status;
  if (!IsOpen(file) || fstatvfs(file.fd, &status) != 0) return -1;
  return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
}

int64_t FreeSpace(const std::string& directory) {
  std::string host;
  struct statvfs status;
  if (!HostPath(directory, &host) || statvfs(host.c_str(), &status) != 0) return -1;
  return static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize);
}

}  // namespace trelvan
