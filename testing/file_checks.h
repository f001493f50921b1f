// Looking at the files a test left in its scratch directory.
#ifndef TRELVAN_TESTING_FILE_CHECKS_H_
#define TRELVAN_TESTING_FILE_CHECKS_H_

#include <string>
#include <vector>

#include "testing/scratch_directory.h"

namespace trelvan {

// Takes the owner-write permission away: read-only for the program.
void MakeReadOnly(const ScratchDirectory& dir, const std::string& name);

// Modification time of the file in local time, as "1999-12-31 23:59:58".
std::string ModifiedText(const ScratchDirectory& dir, const std::string& name);

// Every file below the named directory (all of dir by default), as names
// relative to it with "/", sorted.
std::vector<std::string> FilesUnder(const ScratchDirectory& dir, const std::string& name = "");

}  // namespace trelvan

#endif  // TRELVAN_TESTING_FILE_CHECKS_H_
