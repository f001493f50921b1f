// Small file operations shared across the program.
#ifndef TRELVAN_INSTALL_FILE_OPS_H_
#define TRELVAN_INSTALL_FILE_OPS_H_

#include <cstdint>
#include <string>

namespace trelvan {

// True when the path can be opened for reading as a file. A directory, a
// missing file and an unreadable one give false.
bool FileExists(const std::string& path);

// Deletes the file, also when it is read-only, without changing the
// attributes its other names (hard links) share; failures are ignored.
void RemoveFile(const std::string& path);

// Makes every directory along the path up to its last "\" or "/", shortest
// first; failures are ignored. The part after the last separator is never
// made.
void MakeParentDirs(const std::string& path);

// True when MakeParentDirs could make every directory along the path: no
// file stands where one of them belongs. The first known_directory
// characters of the path name a directory that is known to exist.
bool DirectoriesCanBeMade(const std::string& path, size_t known_directory);

// The directory part of a path, up to and including its last "\" or "/"
// (or a drive "X:"); empty for a bare name.
std::string DirectoryOf(const std::string& path);

// The counter-th name the run gives files of its own in the directory of
// path, KVQ<counter>.SWAP: a name that no member of a patch may have
// (console/name_rules.h). It may pass 255 characters when the path does.
std::string NameBeside(const std::string& path, int32_t counter);

// True when name (one level) is one NameBeside gives.
bool IsNameBeside(const std::string& name);

// The first NameBeside of path that no entry uses yet, for writing a new
// version beside the file it will replace, or a second name of an old
// version beside its backup slot. The name is only chosen: the caller
// creates it exclusively.
std::string FreeNameBeside(const std::string& path);

// FreeNameBeside, looking from the *counter-th name on; *counter is then
// the one after the name given. For names that stay taken while more are
// chosen beside them: the names before *counter are known to be taken and
// are not looked at again.
std::string FreeNameBesideFrom(const std::string& path, int32_t* counter);

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_FILE_OPS_H_
