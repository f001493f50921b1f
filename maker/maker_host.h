// What trelvan-make asks of the host beyond the C++ library, with one
// implementation per host (maker_host_posix.cc, maker_host_windows.cc).
// Paths here are the host's own, as the user gave them.
#ifndef TRELVAN_MAKER_MAKER_HOST_H_
#define TRELVAN_MAKER_MAKER_HOST_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

namespace trelvan {

// The trelvan program in the directory of the running trelvan-make
// ("trelvan", or "trelvan.exe" on Windows); the bare name when the host
// cannot tell where the running program lies.
std::string ApplierBesideMaker();

// True when standard error is a terminal (a console window on Windows).
bool StandardErrorIsTerminal();

// Lets a write that goes past a file size limit fail like any other write,
// instead of ending the process.
void LetOversizedWritesFail();

// Keeps memory that the process frees for its next allocations, up to the
// largest blocks of a step's plan, instead of giving it back to the host at
// once: the maker allocates and frees large buffers for every layout it
// weighs, and memory given back is zeroed again by the host when taken anew.
void KeepFreedMemory();

// The file's last modification time in the host's local time (tm_year
// counts from 1900, tm_mon from 0). False when the host cannot tell it.
bool LocalModificationTime(const std::string& path, std::tm* local);

// True when the entry at path is a link (on Windows any reparse point, a
// junction too); the link itself is looked at, not what it leads to.
bool IsLink(const std::string& path);

// The path that path names once every link along it is followed, in the
// host's own form; false when it leads nowhere.
bool FinalPath(const std::string& path, std::string* final_path);

// True when the file at path (links followed) may be run as a program by
// anyone, by its permissions; always false on hosts without such a
// permission.
bool IsExecutable(const std::string& path);

// Where a patch goes: a regular file, made under a temporary name beside
// it and then renamed to it, or an open stream written as it is (standard
// output, a pipe, a terminal or another character device, which a rename
// would replace).
struct PatchDestination {
  std::string file_path;      // the regular file to create or replace; empty when written through
  std::FILE* stream = nullptr;  // written through: open for writing
  bool standard_output = false;  // the stream is standard output, left open
};

// Finds where the patch named output goes. "-" is standard output. A link
// is followed to the file it names, which may be missing (it is made);
// an existing pipe or character device is opened and written through
// (a FIFO's open waits for its reader). False, with *error set, for a
// directory, any other kind of file, a link that another user laid in a
// shared directory (sticky and writable by all), or an output that cannot
// be opened.
bool FindPatchDestination(const std::string& output, PatchDestination* destination,
                          std::string* error);

// Creates a new, empty file for writing with a name of its own that begins
// with prefix, in the directory prefix names. Null, with errno set, when no
// file can be created; *path is the created file's name.
std::FILE* CreateUniqueFile(const std::string& prefix, std::string* path);

// Makes everything written to file durable: it survives a power loss.
bool SyncToDisk(std::FILE* file);

// Gives a finished patch its permissions: readable and writable as the
// process's defaults allow, and executable for a self-applying program
// where the host has such a permission.
bool SetPatchPermissions(const std::string& path, bool executable);

// Memory for a large table read and written at random places, zeroed,
// in pages as large as the host gives (fewer misses of the address cache);
// null when none can be had. Freed with FreeTable.
void* AllocateTable(size_t bytes);
void FreeTable(void* table, size_t bytes);

// Maps the first size bytes (size > 0) of the file at path into memory,
// read-only; null, with errno set (ENOMEM: no address space left), when the
// host cannot. Unmapped with UnmapFile.
const uint8_t* MapFile(const std::string& path, size_t size);
void UnmapFile(const uint8_t* bytes, size_t size);

// Lets the host take back the memory that holds a mapping's pages: the
// bytes stay readable, read again from the file where they are used next.
void ReleaseMappedPages(const uint8_t* bytes, size_t size);

// The memory that holds pages of mapped files for this process, in bytes
// (about it, where the host does not keep it apart); SIZE_MAX when the host
// cannot tell.
size_t ResidentMappedBytes();

// The processors this process may run on: those its affinity allows, no
// more than its share of processor time gives whole (a control group's
// quota, rounded up). 0 when the host cannot tell.
int UsableProcessorCount();

// Renames from to to in one step, replacing a file of that name.
bool ReplaceWithRename(const std::string& from, const std::string& to);

// Removes a file; errors are ignored. Also from a fault handler.
void DiscardFile(const char* path);

// Sends a fault met in reading a mapped byte (SIGBUS,
// EXCEPTION_IN_PAGE_ERROR) to EndRunIfInputLost (lost_input.h) first, on
// the thread that met it; a fault it returns from goes where such faults
// went before (by default, it ends the process). False when the host
// cannot.
bool CatchMappedReadFaults();

// Writes length bytes of text to standard error with nothing in between,
// also from a fault handler.
void WriteStandardErrorAtOnce(const char* text, size_t length);

// Holds the calling thread until another thread ends the process; also
// from a fault handler.
[[noreturn]] void WaitUntilProcessEnds();

}  // namespace trelvan

#endif  // TRELVAN_MAKER_MAKER_HOST_H_
