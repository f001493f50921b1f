#include "platform/directory.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/path.h"

namespace trelvan {

namespace {

DIR* Stream(const Listing& listing) {
  return static_cast<DIR*>(listing.handle);
}

// File system types whose files are the kernel's views of itself, not data:
// reading them can block, change state or never end.
constexpr uint32_t kPseudoFileSystems[] = {
    0x9fa0,      // proc
    0x62656572,  // sysfs
    0x1cd1,      // devpts
    0x27e0eb,    // cgroup
    0x63677270,  // cgroup2
    0x74726163,  // tracefs
    0x64626720,  // debugfs
    0x73636673,  // securityfs
    0xcafe4a11,  // bpf
    0x6165676c,  // pstore
    0xde5e81e4,  // efivarfs
    0x62656570,  // configfs
    0x65735543,  // fusectl
    0x19800202,  // mqueue
    0x42494e4d,  // binfmt_misc
    0x6e736673,  // nsfs
    0x0187,      // autofs (entering it mounts, possibly over the network)
    0xf97cff8c,  // selinuxfs
    0x43415d53,  // smackfs
    0x67596969,  // rpc_pipefs
    0x6e667364,  // nfsd
};

bool IsPseudoFileSystemType(uint32_t type) {
  return std::find(std::begin(kPseudoFileSystems), std::end(kPseudoFileSystems), type) !=
         std::end(kPseudoFileSystems);
}

bool HoldsSeparatorOrControl(const char* name) {
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c == '\\' || static_cast<unsigned char>(*c) < 0x20) return true;
  }
  return false;
}

DirectoryId IdOf(const struct stat& status) {
  return DirectoryId{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

}  // namespace

bool OpenListing(const std::string& dos_directory, Listing* listing) {
  CloseListing(listing);
  std::string host_directory;
  if (!HostPath(dos_directory, &host_directory)) return false;
  DIR* stream = opendir(host_directory.c_str());
  if (stream == nullptr) return false;
  struct stat status;
  struct statfs file_system;
  if (fstat(dirfd(stream), &status) != 0 || fstatfs(dirfd(stream), &file_system) != 0 ||
      IsPseudoFileSystemType(static_cast<uint32_t>(file_system.f_type))) {
    closedir(stream);
    return false;
  }
  listing->handle = stream;
  listing->id = IdOf(status);
  return true;
}

bool NextEntry(Listing* listing, DirectoryEntry* entry) {
  DIR* stream = Stream(*listing);
  if (stream == nullptr) return false;
  while (const dirent* host_entry = readdir(stream)) {
    const char* name = host_entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // A name with the DOS separator or a control character in it cannot be
    // named by a DOS path (and would move the cursor when shown).
    if (HoldsSeparatorOrControl(name)) continue;
    const unsigned char type = host_entry->d_type;
    if (type == DT_REG) {
      entry->is_directory = false;
    } else if (type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN) {
      // Links are followed; a directory's identity is taken from the host.
      struct stat status;
      if (fstatat(dirfd(stream), name, &status, 0) != 0) continue;
      if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) continue;
      entry->is_directory = S_ISDIR(status.st_mode);
      if (entry->is_directory) entry->id = IdOf(status);
    } else {
      continue;
    }
    entry->name = name;
    entry->is_hidden = name[0] == '.';
    return true;
  }
  return false;
}

bool ListedFileSize(const Listing& listing, const std::string& name, int64_t* size) {
  struct stat status;
  if (listing.handle == nullptr || fstatat(dirfd(Stream(listing)), name.c_str(), &status, 0) != 0 ||
      !S_ISREG(status.st_mode)) {
    return false;
  }
  *size = status.st_size;
  return true;
}

void RewindListing(Listing* listing) {
  if (listing->handle != nullptr) rewinddir(Stream(*listing));
}

void CloseListing(Listing* listing) {
  if (listing->handle != nullptr) closedir(Stream(*listing));
  listing->handle = nullptr;
}

bool GetDirectoryId(const std::string& dos_directory, DirectoryId* id) {
  std::string host_directory;
  if (!HostPath(dos_directory, &host_directory)) return false;
  struct stat status;
  if (stat(host_directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return false;
  }
  *id = IdOf(status);
  return true;
}

bool IsPseudoFileSystem(const std::string& dos_directory) {
  std::string host_directory;
  if (!HostPath(dos_directory, &host_directory)) return false;
  struct statfs status;
  return statfs(host_directory.c_str(), &status) == 0 &&
         IsPseudoFileSystemType(static_cast<uint32_t>(status.f_type));
}

}  // namespace trelvan
