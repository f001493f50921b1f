// The range checksum: the CRC-32 register (reflected, polynomial 0xEDB88320,
// started at 0xFFFFFFFF, no final inversion) over a file with one byte range
// left out.
#ifndef TRELVAN_DELTA_CHECKSUM_H_
#define TRELVAN_DELTA_CHECKSUM_H_

#include <cstdint>

#include "platform/file.h"

namespace trelvan {

// value continued over count bytes in memory.
uint32_t Crc32Update(uint32_t value, const void* bytes, int32_t count);

// value continued over the file's bytes from position from up to (not
// including) to. A span whose end is not beyond its start reads nothing.
uint32_t ChecksumSpan(File* file, int32_t from, int32_t to, uint32_t value);

// The checksum of the whole file with the range [start, start + length) left
// out (length 0: nothing left out). Bytes that cannot be read are not
// counted. The file position afterwards is not defined.
uint32_t RangeChecksum(File* file, int32_t skip_start, int32_t skip_length);

// True when the file's range checksum equals expected. A file too short for
// its skip range (the range starts beyond its end) or one that cannot be read
// never matches. This is how every caller compares with a stored checksum.
bool RangeChecksumMatches(File* file, int32_t skip_start, int32_t skip_length,
                          uint32_t expected);

}  // namespace trelvan

#endif  // TRELVAN_DELTA_CHECKSUM_H_
