// Directory listings on the host, the DOS "find first / find next" pair.
//
// A listing gives regular files and directories only (links are followed;
// devices, pipes and sockets are left out) in the order the host returns
// them. Hidden is a name that begins with "."; "." and ".." themselves are
// never returned, nor is a name holding "\" or a control character, which no
// DOS path can name.
//
// On Windows hidden is the file attribute, a name that code page 437 cannot
// write is given by its short (8.3) name, a directory's identity is its
// volume and file index, and no file system is a pseudo one.
#ifndef TRELVAN_PLATFORM_DIRECTORY_H_
#define TRELVAN_PLATFORM_DIRECTORY_H_

#include <cstdint>
#include <string>

namespace trelvan {

// Identity of a directory on the host, to keep a walk from entering the same
// directory twice through links.
struct DirectoryId {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator<(const DirectoryId& a, const DirectoryId& b) {
    return a.device != b.device ? a.device < b.device : a.inode < b.inode;
  }
};

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
  bool is_hidden = false;
  DirectoryId id;  // directories only: the directory the entry leads to
};

// An open listing; one per directory level of a walk.
struct Listing {
  void* handle = nullptr;  // the host's directory stream
  DirectoryId id;          // the listed directory
};

// Starts a listing of a DOS directory path ("C:\", ".\", "C:\GAMES\").
// False when the directory cannot be read, or lies on a pseudo file system
// (see IsPseudoFileSystem); the listing is then empty.
bool OpenListing(const std::string& dos_directory, Listing* listing);

// The next entry; false when none is left.
bool NextEntry(Listing* listing, DirectoryEntry* entry);

// Size of the file called name in the listing's directory; false when it
// cannot be examined.
bool ListedFileSize(const Listing& listing, const std::string& name, int64_t* size);

// Starts the listing over from its first entry.
void RewindListing(Listing* listing);

void CloseListing(Listing* listing);

// Identity of a DOS directory path; false when it cannot be examined.
bool GetDirectoryId(const std::string& dos_directory, DirectoryId* id);

// True for a directory on a pseudo file system of the host (proc, sysfs,
// devices and their kind) that a walk over the disks must not enter.
bool IsPseudoFileSystem(const std::string& dos_directory);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_DIRECTORY_H_
