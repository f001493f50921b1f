// The range checksum: the CRC-32 register (reflected, polynomial 0xEDB88320,
// started at 0xFFFFFFFF, no final inversion) over a file with one byte range
// left out.
#ifndef TRELVAN_DELTA_CHECKSUM_H_
#define TRELVAN_DELTA_CHECKSUM_H_

#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace trelvan {

// value continued over count bytes in memory.
uint32_t Crc32Update(uint32_t value, const void* bytes, int32_t count);

// The register over A followed by B, from front (the register after A) and
// back (the register over B started from 0, not from 0xFFFFFFFF), where B
// is back_length bytes long: front carried over back_length zero bytes,
// added to back. Costs a few dozen multiplications modulo the polynomial
// whatever the length.
uint32_t Crc32Join(uint32_t front, uint32_t back, int64_t back_length);

// value continued over the file's bytes from position from up to (not
// including) to. A span whose end is not beyond its start reads nothing.
uint32_t ChecksumSpan(File* file, int32_t from, int32_t to, uint32_t value);

// The checksum of the whole file with the range [start, start + length) left
// out (length 0: nothing left out). Bytes that cannot be read are not
// counted. The file position afterwards is not defined.
uint32_t RangeChecksum(File* file, int32_t skip_start, int32_t skip_length);

// The file's range checksum in *value; false when it cannot be had: the
// file is too short for its skip range (the range starts beyond its end) or
// a covered byte cannot be read.
bool RangeChecksumOf(File* file, int32_t skip_start, int32_t skip_length, uint32_t* value);

// RangeChecksumOf for the file the view is set on, read through the view,
// which keeps what it maps or reads of the file for later reads.
struct SourceView;
bool RangeChecksumThrough(SourceView* view, int32_t skip_start, int32_t skip_length,
                          uint32_t* value);

// True when the file's range checksum equals expected. A file too short for
// its skip range (the range starts beyond its end) or one that cannot be read
// never matches. This is how every caller compares with a stored checksum.
bool RangeChecksumMatches(File* file, int32_t skip_start, int32_t skip_length,
                          uint32_t expected);

// The range checksum of an open file taken on other threads while the
// caller goes on, where the file is too large to be mapped as one window of
// a view and has enough bytes to cover to be taken in chunks: then the
// chunks are read by position through file, which must stay open, where it
// is, until the checksum is finished. Null where it is not taken so; the
// caller takes the checksum itself.
struct ChunkedChecksum;
std::shared_ptr<ChunkedChecksum> StartChunkedChecksum(File* file, int32_t skip_start,
                                                      int32_t skip_length);

// Waits for the checksum started, taking on this thread what no helper has
// begun: the checksum in *value, or false when a byte could not be read
// meanwhile (it is then to be taken again).
bool FinishChunkedChecksum(ChunkedChecksum* checksum, uint32_t* value);

// The range checksum of a file taken from its bytes as they are written,
// front to back from position 0, so that the file need not be read again.
// Short pieces are gathered and taken together, which costs less than
// taking each on its own.
inline constexpr int32_t kRunningChecksumGather = 4096;

struct RunningChecksum {
  int64_t skip_start = 0;
  int64_t skip_end = 0;  // skip_start when nothing is left out
  int64_t size = 0;      // bytes seen so far
  int64_t covered = 0;   // bytes taken into value; the rest are gathered
  uint32_t value = 0xFFFFFFFFu;
  bool negative_skip = false;  // a skip range that no single pass can follow
  uint8_t gathered[kRunningChecksumGather];
};

// A running checksum of nothing yet, leaving out [start, start + length).
RunningChecksum StartRunningChecksum(int32_t skip_start, int32_t skip_length);

// Continues the checksum over the next count bytes of the file.
void AddToRunningChecksum(RunningChecksum* checksum, const void* bytes, int32_t count);

// What RangeChecksumMatches would answer for the file seen, with the size
// compared first: in *matches. False when a running checksum cannot tell
// (a skip length beyond a signed 32-bit count) and the file must be read.
bool RunningChecksumMatches(const RunningChecksum& checksum, int64_t expected_size,
                            uint32_t expected_checksum, bool* matches);

}  // namespace trelvan

#endif  // TRELVAN_DELTA_CHECKSUM_H_
