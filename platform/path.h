// DOS paths and their place on the host.
//
// Inside the program a path uses "\" between levels and may begin with a
// drive "X:". Drive C: is the host root "/" unless TRELVAN_DRIVE_C names
// another host directory; TRELVAN_DRIVE_D to TRELVAN_DRIVE_Z map further
// letters, and an unmapped letter is a drive that does not exist. A path
// rooted without a drive ("\TMP\X") is on the host root. Each level is looked
// up case-insensitively when no entry of exactly that name exists, so that
// a tree unpacked in lower case is still found; a level that does not exist
// keeps the case it was given.
//
// That is the POSIX host (platform/posix/). On Windows (platform/windows/)
// a path goes to the system as it is: the drives are the system's drives,
// names are found without regard to case by the system itself, and the
// bytes of a name are code page 437 characters.
#ifndef TRELVAN_PLATFORM_PATH_H_
#define TRELVAN_PLATFORM_PATH_H_

#include <string>

namespace trelvan {

// The longest path the program handles, in characters.
inline constexpr size_t kMaxPathLength = 255;

// Resolves a DOS path to a host path. False for a path with a NUL byte, an
// empty path, or a path on a drive that is not mapped.
bool HostPath(const std::string& dos_path, std::string* host_path);

// HostPath, with the length of the leading part of host_path that the
// lookup found to exist: the level that follows it, if any, does not exist
// (a last level that exists in no form, or the first of several levels
// below one). POSIX host only.
bool HostPathAndExistingPart(const std::string& dos_path, std::string* host_path,
                             size_t* existing_length);

// HostPath for a name the program makes itself: the levels up to the last
// are resolved as HostPath does, the last is taken exactly as given. Such a
// name exists exactly as the program wrote it, so a missing one costs no
// reading of its directory.
bool HostPathOfOwnName(const std::string& dos_path, std::string* host_path);

// From now on a DOS path that begins with dos_directory (ending with "\"),
// exactly as given, names what lies below host_directory, whatever the
// levels of dos_directory lead to meanwhile (platform/scratch.h). An empty
// dos_directory ends that.
void ResolveBelow(const std::string& dos_directory, const std::string& host_directory);

// For this layer's operations that add or remove a directory entry: keeps
// what HostPath knows of the directory's names up to date. A directory's
// names are read once to find a name without regard to case, and read again
// only when the directory has changed since by other means than this layer.
void NoteEntryAdded(const std::string& host_path);
void NoteEntryRemoved(const std::string& host_path);

// Host directory of a drive letter ('C' to 'Z', either case); false when the
// drive is not mapped.
bool DriveRoot(char letter, std::string* host_directory);

// Turns a host path into DOS syntax: "/" becomes "\".
std::string DosPathFromHost(const std::string& host_path);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_PATH_H_
