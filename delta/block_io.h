// Block transfers with one success flag.
#ifndef TRELVAN_DELTA_BLOCK_IO_H_
#define TRELVAN_DELTA_BLOCK_IO_H_

#include <cstdint>

#include "platform/file.h"

namespace trelvan {

// True when all count bytes were read at the file's position (or count is 0
// or less). A short read is a failure.
bool ReadBlock(File* file, void* data, int32_t count);

// True when all count bytes were written (or count is 0 or less).
bool WriteBlock(File* file, const void* data, int32_t count);

int32_t MinLong(int32_t a, int32_t b);
int32_t MaxLong(int32_t a, int32_t b);

}  // namespace trelvan

#endif  // TRELVAN_DELTA_BLOCK_IO_H_
