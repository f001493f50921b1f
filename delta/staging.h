// Temporary files: stream files of a step and the decoder's output.
#ifndef TRELVAN_DELTA_STAGING_H_
#define TRELVAN_DELTA_STAGING_H_

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace trelvan {

// The temp directory, always ending with "\"; set by the run driver from
// TMP, TEMP or ".".
extern std::string g_temp_directory;

// The first name temp directory + "KVQ" + n, counting n from 0, that is not
// taken. A name that exists in any form (file, directory, link) is taken.
std::string MakeTempName();

// Creates name exclusively (never through an existing name or link), copies
// the next count bytes of the patch file into it and reopens it for reading
// at its start. False when the file cannot be created, the patch file has
// fewer than count bytes left, or a write fails.
bool ExtractToFile(int32_t count, File* file, const std::string& name);

}  // namespace trelvan

#endif  // TRELVAN_DELTA_STAGING_H_
