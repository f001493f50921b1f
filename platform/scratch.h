// The run's own temporary files: stream files and step outputs in the temp
// directory, and new versions written beside the files they will replace.
//
// A scratch file is remembered from its creation until this layer deletes
// it or moves it to another name (DeleteFile, RenameFile, ReplaceFile and
// their kind in platform/file.h). Every way out of the process other than
// its normal end (a fatal message, the user break, termination from
// outside) removes the scratch files that are left, so an interrupted run
// leaves nothing of its own behind.
#ifndef TRELVAN_PLATFORM_SCRATCH_H_
#define TRELVAN_PLATFORM_SCRATCH_H_

#include <string>

#include "platform/file.h"

namespace trelvan {

// Creates the file for reading and writing, as CreateNewFile does (never
// through an existing entry of any kind), and remembers it. False when it
// cannot be created.
bool CreateScratchFile(const std::string& path, File* file);

// CreateScratchFile for a name the program makes itself: its last level is
// taken exactly as given (platform/path.h, HostPathOfOwnName).
bool CreateOwnScratchFile(const std::string& path, File* file);

// Gives the scratch file at from, a name the program made, another such
// name, to, where no entry of that name exists; it stays a scratch file
// under its new name. False, with nothing changed, when to exists or the
// file cannot be moved.
bool RenameScratchFile(const std::string& from, const std::string& to);

// The directory of the run's own in parent (a DOS path ending with "\"),
// for the scratch files that need a name, made at the first call for that
// parent (a call for another parent lets the first directory go): its DOS
// path, ending with "\", goes to *path. Only the process's own user may
// enter it, and every DOS path below it reaches the very directory made,
// whatever another program does meanwhile with the names in parent (on a
// POSIX host through a descriptor held open). False when it cannot be made.
bool ScratchDirectoryIn(const std::string& parent, std::string* path);

// Deletes every scratch file that is left, then the scratch directory.
// Safe to call from a signal handler; a second call finds nothing to do.
void RemoveScratchFiles();

// For this layer's operations that make a scratch file by other means than
// CreateScratchFile: remembers the file just made at host_path. Called with
// the breaks held (platform/terminal.h) from before the file is made, so
// that a break finds it either not yet made or known.
void RememberScratchFile(const std::string& host_path);

// For this layer's delete and rename operations: the file at host_path is
// gone or has another name now, and is no longer the run's to remove.
void ForgetScratchFile(const std::string& host_path);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_SCRATCH_H_
