// Temporary files: the decoder's output, and files filled from the patch.
#ifndef TRELVAN_DELTA_STAGING_H_
#define TRELVAN_DELTA_STAGING_H_

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace trelvan {

// The temp directory, always ending with "\"; set by the run driver from
// TMP, TEMP or ".".
extern std::string g_temp_directory;

// The first name directory + "KVQ" + n, counting n from 0, that is not
// taken (directory ends with "\"). A name that exists in any form (file,
// directory, link) is taken; only the name exactly as the program writes it
// counts, so a free name costs no reading of the directory.
std::string MakeTempName(const std::string& directory);

// Creates a file that is to be called name, where no entry of that name
// exists yet (CreatePendingFile: it gets the name from NamePendingFile),
// copies the next count bytes of the patch file into it and puts it back at
// its start. False when the file cannot be created, the patch file has
// fewer than count bytes left, or a write fails.
bool ExtractToFile(int32_t count, File* file, const std::string& name);

// False when the temp directory's file system is known to have less than
// bytes free, so that a result that cannot fit is refused before it is
// written.
bool TempDirectoryHasRoomFor(int64_t bytes);

// Draws a name with MakeTempName in the run's own directory in the temp
// directory (ScratchDirectoryIn, platform/scratch.h: no other user can
// reach what is named there) and creates that file exclusively as a
// scratch file of the run, open for reading and writing. A name taken
// between the draw and the creation is drawn again, a bounded number of
// times. False when that directory cannot be made, when creation fails for
// any other reason, or keeps losing the race.
bool CreateTempFile(File* file, std::string* name);

}  // namespace trelvan

#endif  // TRELVAN_DELTA_STAGING_H_
