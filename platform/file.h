// Files on the host, named by DOS paths ("C:\DIR\FILE.DAT", "SUB\X.DAT").
// This is the only place that turns a DOS path into a host path (see
// platform/path.h); everything above it sees DOS paths only.
//
// Read-only is a DOS attribute here: a file without owner-write permission
// cannot be truncated, recreated or deleted through this layer, also when the
// process runs as root.
//
// On Windows read-only is the file attribute, permissions beyond it do not
// exist, and a file that another program holds open without letting it be
// deleted can be neither replaced, renamed nor given a second name.
#ifndef TRELVAN_PLATFORM_FILE_H_
#define TRELVAN_PLATFORM_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

namespace trelvan {

// An open file with its own buffer. Reads always see every byte written
// before them through the same handle; seeking inside the buffered window
// costs no system call. A default File is closed.
struct File {
  int fd = -1;
  std::unique_ptr<uint8_t[]> buffer;  // kFileBufferSize bytes while open
  int64_t buffer_start = 0;   // file position of buffer[0]
  int32_t buffer_length = 0;  // valid bytes in the buffer
  int32_t cursor = 0;         // current position relative to buffer_start
  bool dirty = false;         // buffer holds bytes not yet written
  int32_t dirty_begin = 0;    // the unwritten bytes, relative to buffer_start
  int32_t dirty_end = 0;
  int64_t read_end = 0;       // where the last read from the host ended
  int64_t size = 0;           // size of the file as this handle sees it
  bool failed = false;        // a buffered write could not be written
  bool unnamed = false;       // made by CreatePendingFile and not named yet
  int32_t read_window = 0;    // bytes a read that goes on fills (see SetReadWindow)
};

inline constexpr int32_t kFileBufferSize = 64 * 1024;
// A read far from the last one fills only this much (or what was asked), so
// that scattered small reads do not each pull in a whole buffer.
inline constexpr int32_t kScatteredReadSize = 4 * 1024;

bool IsOpen(const File& file);

// Opens an existing regular file for reading. False when the path does not
// name a readable regular file.
bool OpenFile(const std::string& path, File* file);

// Creates the file empty for reading and writing; an existing file of that
// name is truncated. False when the name is a directory, a read-only file, or
// cannot be created.
bool CreateFile(const std::string& path, File* file);

// Creates the file for reading and writing only when no directory entry of
// that name exists in any form (file, directory, link, dangling link).
bool CreateNewFile(const std::string& path, File* file);

// CreateNewFile for a name the program makes itself (see HostPathOfOwnName):
// its last level is never looked up without regard to case.
bool CreateNewOwnFile(const std::string& path, File* file);

// Creates a file for reading and writing that is to be called name, a name
// the program makes itself (its last level is taken exactly as given, see
// HostPathOfOwnName), where no entry of that name exists yet, once
// NamePendingFile has run. Until
// then the file has no name where the file system allows it, so that no end
// of the process, however abrupt, leaves it behind; elsewhere it is a
// scratch file (platform/scratch.h) called name already.
bool CreatePendingFile(const std::string& name, File* file);

// Creates a file for reading and writing on the file system that will hold
// path (in its directory, or the nearest one above it that exists), that
// has no name and never gets one unless NamePendingFile gives it one, there
// or in a directory made below, so that nothing is left of it however the
// process ends. False where the host or the file system cannot make such a
// file.
bool CreateUnnamedFile(const std::string& path, File* file);

// Creates a file for reading and writing in directory itself (not one
// above it), that has no name and never gets one, so that nothing is left
// of it however the process ends. False where directory is missing or
// cannot take a new file, or where the host or its file system cannot make
// such a file.
bool CreateUnnamedFileIn(const std::string& directory, File* file);

// How many files this process may hold open at once (after start-up has
// raised the limit as far as the host allows); the run keeps well below.
int64_t OpenFileLimit();

// Gives a file made by CreatePendingFile its name, as a scratch file of the
// run. False when the name has been taken meanwhile or cannot be made.
bool NamePendingFile(File* file, const std::string& name);

// Gives a file made by CreateUnnamedFile its final name path, where no
// entry of that name may exist, in one step: it is never there in part, and
// it is no scratch file of the run. False when the name is taken or cannot
// be made.
bool NameUnnamedFile(File* file, const std::string& path);

// Writes what is buffered and closes the file. False when buffered bytes
// could not be written (a full disk shows here at the latest). Closing a
// closed file returns true.
bool CloseFile(File* file);

// Cuts the open file to no bytes and puts its position at 0, dropping what
// is buffered and any failed write, for a file the run writes again from
// the start. False when it cannot be cut.
bool EmptyFile(File* file);
// Cuts the open file to its first size bytes (no more than it has), after
// writing what is buffered; a position beyond them moves to the new end.
// False when it cannot be cut or the buffered bytes cannot be written.
bool CutFile(File* file, int64_t size);
// Sets room aside on the disk for the open file's first bytes bytes, its
// size staying as it is, so that they can be written later without running
// out of room (of the disk or of the user's quota). False where the host
// cannot set room aside, or that room is not there.
bool ReserveFileSpace(File* file, int64_t bytes);
// Writes what is buffered and lets the buffer go, for a file kept open a
// long time among many; it comes back at the next read or write. False when
// the buffered bytes could not be written.
bool ParkFile(File* file);

// How many bytes a read that goes on from the last one brings into the
// buffer (at most its size; the whole buffer unless set). A file read by
// short runs that jump about reads less of what it will not use with a
// smaller window.
void SetReadWindow(File* file, int32_t bytes);

// Reads up to count bytes at the current position and advances it. Returns
// the number of bytes read (fewer at the end of the file), or -1 on error.
int32_t ReadFile(File* file, void* data, int32_t count);

// Reads up to count bytes at position without moving the current position
// or the buffer window, so that several readers can share one open file.
// Returns the number of bytes read (fewer at the end of the file), or -1 on
// error. Bytes written through the handle are written out first.
int32_t ReadFileAt(File* file, void* data, int32_t count, int64_t position);

// Writes count bytes at the current position and advances it. False when
// not all of them could be written.
bool WriteFile(File* file, const void* data, int32_t count);

// Copies count bytes of from at from_position to to at its current
// position, which it advances, as a read of them followed by a write would:
// the host copies them without bringing them into the process where it can
// (a file system that shares blocks between files may not copy them at
// all). False when not all of them could be copied: from ends before them,
// or they could not be read or written; to then holds part of them.
bool CopyFileBytes(File* from, int64_t from_position, File* to, int64_t count);

// Moves the current position; a position past the end is allowed (reads
// there return 0 bytes). False for a negative position.
bool SeekFile(File* file, int64_t position);
int64_t FilePosition(const File& file);
int64_t FileSize(const File& file);

// Writes what is buffered and makes the file's contents, size and stamp
// durable: they survive a power loss from now on.
bool SyncFile(File* file);

// Asks the host to begin writing the file's contents to the disk now,
// without waiting for it, so that a later SyncFile has less left to do.
void StartWriteBack(File* file);

// Writes what is buffered and sets the file's modification time from a DOS
// packed stamp (date in the high half, time in the low half, local time).
// Nothing may be written through the handle afterwards.
bool SetFileStamp(File* file, uint32_t dos_stamp);

// Gives the new file `to` the host permissions of `from` (read and execute
// for owner, group and others), so that a new version of a program still
// runs. Only the owner may write it, and always can: a new file is never
// read-only, and one in a shared temp directory is never open to others.
bool CopyPermissions(const File& from, File* to);

// Deletes a file. False when it is missing, a directory, or read-only.
bool DeleteFile(const std::string& path);

// Deletes a file also when it is read-only, for a file the run may remove
// (an older backup that gives way, a scratch file). Only this name goes:
// other names of the file (hard links, possibly outside the tree) keep its
// attributes. On a POSIX host deleting needs no write permission, so the
// mode is never changed. On Windows a read-only file is deleted through a
// handle, by the system's delete that ignores the attribute where it has one,
// else with the attribute lifted for the moment and set again on the file
// before the handle closes. False when it is missing or a directory.
bool DeleteFileEvenReadOnly(const std::string& path);

// Renames a file or directory within one drive. False when the target
// exists or either name cannot be resolved.
bool RenameFile(const std::string& from, const std::string& to);

// Moves a file onto to in one step, replacing a file of that name. False
// when to is a directory or a read-only file, or either name cannot be
// resolved; the file at to is then untouched.
bool ReplaceFile(const std::string& from, const std::string& to);

// Moves a file onto to in one step, as ReplaceFile does, also when to is
// read-only: the run has kept what it needs of the file it replaces. Other
// names of the replaced file (links) keep it as it was.
bool ReplaceFileEvenReadOnly(const std::string& from, const std::string& to);

// What ExchangeFiles did.
enum class ExchangeOutcome {
  kExchanged,     // each name leads to what the other led to
  kNotOnThisHost, // the host or the file system cannot swap two names in one step
  kFailed,        // nothing changed
};

// Swaps the entries at own_name, a name the program makes itself (taken
// exactly as given), and path in one step: each name then leads to what
// the other led to, whatever that is (a file, a link, a directory), and
// neither name is a scratch file of the run any more. Both must exist.
ExchangeOutcome ExchangeFiles(const std::string& own_name, const std::string& path);

// Gives the file at existing the further name new_name, a name the program
// makes itself (taken exactly as given), which must not exist yet, without
// touching the file under its own name. The new name is a scratch file
// (platform/scratch.h) until it is renamed. False where the file system
// cannot link the two, or either name cannot be resolved.
bool LinkFile(const std::string& existing, const std::string& new_name);

// Makes new_name, a name the program makes itself (taken exactly as given)
// that must not exist yet, a durable copy of the file at existing with the
// same contents, permissions and modification time. It is a scratch file
// (platform/scratch.h) until it is renamed. False, with nothing left at
// new_name, when the copy cannot be made in full.
bool CopyFileWithTimes(const std::string& existing, const std::string& new_name);

// Makes durable every change to directories made through this layer since
// the last call: names given by RenameFile, ReplaceFile,
// ReplaceFileEvenReadOnly, LinkFile, CopyFileWithTimes and NamePendingFile,
// and directories made by MakeDirectory. False when a changed directory cannot be synced.
bool SyncDirectoryChanges();

// Makes durable, now, the changes made through this layer to the directory
// that holds path (the names given and removed there). False when it cannot
// be synced.
bool SyncDirectoryOf(const std::string& path);

// Makes one directory. False when it exists already or cannot be made.
bool MakeDirectory(const std::string& path);

// Gives the file owner-write permission (DOS: attributes to none). A link is
// left as it is and so is the file it leads to.
bool ClearAttributes(const std::string& path);

// True when both paths name one and the same entry of one existing directory
// (also through "." levels or links to directories), so that removing one
// removes the other. Two names of one file (hard links) are two entries.
bool SameDirectoryEntry(const std::string& a, const std::string& b);

// What tells one state of a file from another without reading it: the file
// itself (device and inode), its size and the times of its last change of
// contents and of status. A write, a truncation or a replacement of the file
// gives another identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = -1;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file; false when the host cannot tell it.
bool IdentityOf(const File& file, FileIdentity* identity);

// The identity of the entry at path itself: a link is not followed. False
// when there is no entry there or the host cannot tell.
bool IdentityOfEntry(const std::string& path, FileIdentity* identity);

// Bytes free for this process on the file system that holds the directory;
// -1 when the host cannot tell.
int64_t FreeSpace(const std::string& directory);

// Bytes free for this process on the file system that holds the open
// file; -1 when the host cannot tell.
int64_t FreeSpaceOf(const File& file);

// True when the path names a file that is read-only (see above).
bool HasReadOnlyAttribute(const std::string& path);

// Gives a new file the permissions that any new file of the process gets
// (POSIX: read and write for all, less the umask).
bool GiveDefaultPermissions(File* file);

// True when an entry of that name exists but is not a regular file, nor a
// link that leads to one: a directory, a device, a pipe, a socket, a link
// that leads nowhere. Such an entry is never replaced by a file.
bool IsNonFileEntry(const std::string& path);

// What stands at a path: nothing, a regular file or a link that leads to
// one, or an entry of another kind (one IsNonFileEntry is true for).
enum class EntryKind { kNothing, kFile, kOther };
EntryKind KindOfEntry(const std::string& path);

// The file system that holds path, or would hold it once its missing
// directories are made: an identity shared by every path on it, the bytes
// free there for this process, and the entries (files and directories) that
// can still be made there, kNoEntryLimit where the file system sets no
// limit on them or the host does not tell.
struct FileSystemSpace {
  static constexpr int64_t kNoEntryLimit = -1;
  uint64_t id = 0;
  int64_t free_bytes = 0;
  int64_t free_entries = kNoEntryLimit;
};

// False when the host cannot tell.
bool SpaceOfFileSystem(const std::string& path, FileSystemSpace* space);

// True when the path names a directory, or a link that leads to one.
bool DirectoryExists(const std::string& path);

// True when a directory entry of that name exists in any form: file,
// directory, link (also one that leads nowhere), device or pipe.
bool PathExists(const std::string& path);

// PathExists for a name the program makes itself: true when an entry of
// exactly that name exists.
bool OwnNameExists(const std::string& path);

// A directory held open for looking up many names in it, each with one
// system call. A default handle is closed.
struct DirectoryHandle {
  int fd = -1;
};

// Opens the directory at path; false when it is not one that can be opened.
bool OpenDirectoryHandle(const std::string& path, DirectoryHandle* handle);

// OwnNameExists for a name of one level in the directory.
bool OwnNameExistsIn(const DirectoryHandle& handle, const std::string& name);

void CloseDirectoryHandle(DirectoryHandle* handle);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_FILE_H_
