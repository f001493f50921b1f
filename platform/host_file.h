// Between the buffered files of platform/file.cc (and the scratch file
// registry) and each host's implementation of the rest of platform/file.h:
// the host reads and writes at a position, closes and removes; the buffer
// takes over a freshly opened file and writes out what it holds.
#ifndef TRELVAN_PLATFORM_HOST_FILE_H_
#define TRELVAN_PLATFORM_HOST_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"

namespace trelvan {

// Host side. Reads up to count bytes at position: the number read (fewer
// only at the end of the file), or -1 on error.
int64_t ReadAt(int fd, uint8_t* data, int64_t count, int64_t position);
// Writes all count bytes at position; false when they could not all be
// written.
bool WriteAt(int fd, const uint8_t* data, int64_t count, int64_t position);
// Copies up to count bytes of from_fd at from_position to to_fd at
// to_position within the host, without bringing them into the process: the
// number copied, fewer (0 at the least) where the host cannot copy the rest
// so (the caller then copies that itself), or -1 where reading or writing
// failed.
int64_t CopyInHost(int from_fd, int64_t from_position, int to_fd, int64_t to_position,
                   int64_t count);
bool CloseDescriptor(int fd);
// Cuts the open file fd to size bytes; false when it cannot be cut.
bool CutDescriptor(int fd, int64_t size);
// ReserveFileSpace for the open file fd.
bool ReserveDescriptorSpace(int fd, int64_t bytes);
// Makes durable what has been written to the open file fd, with its size
// and stamp; it may run on another thread than the one that uses the file.
bool SyncDescriptor(int fd);
// Removes the file at the host path, also from a signal handler
// (platform/scratch.cc).
bool RemoveHostFile(const char* host_path);
// Moves the file at host path from to host path to within one directory
// tree, only when no entry of that name exists.
bool MoveHostFileNoReplace(const char* from, const char* to);
// Makes the directory host_path, where no entry of that name exists, that
// only this process's user may enter, and holds it: *reach, ending with a
// separator, is then the host path through which the names below it reach
// that very directory, whatever another program does with host_path
// meanwhile (POSIX: its descriptor, held open, as /proc shows it, where it
// does; host_path itself elsewhere). False when it cannot be made, or when
// what stands at host_path once it is made is not such a directory. One
// directory is held at a time.
bool MakeHeldHostDirectory(const std::string& host_path, std::string* reach);
// Removes the held directory, once empty, wherever another program has
// moved it, and lets it go; also from a signal handler (platform/scratch.cc).
void RemoveHeldHostDirectory();
// Gives the file to the permissions (attributes) and the times of from.
bool TakeOverPermissionsAndTimes(const File& from, File* to);

// Maps length bytes of the open file fd from offset (a multiple of
// MappingGranularity) read-only; null when the host cannot. Unmapping lets
// such a mapping go.
void* MapHostRange(int fd, int64_t offset, int64_t length);
void UnmapHostRange(void* base, size_t length);

// Buffer side. Makes file the open file fd of the given size, with an
// empty buffer at position 0.
void AttachDescriptor(int fd, int64_t size, File* file);
// Writes what is buffered; false when it could not be written now or before.
bool FlushBuffer(File* file);
// Makes new_name, which must not exist yet, a durable copy of the file at
// existing with its permissions and times, a scratch file until it is
// renamed. False, with nothing left at new_name, when the copy cannot be
// made in full.
bool CopyWithTimes(const std::string& existing, const std::string& new_name);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_HOST_FILE_H_
