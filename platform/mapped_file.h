// Parts of an open file mapped into memory read-only, so that its bytes are
// read where the host keeps them, without a system call or a copy per read.
// A mapped byte can fail to be read after all (the file shrank under the
// mapping, the disk failed): it then reads as 0 and is counted, instead of
// ending the process, so that a reader can tell and read the file instead.
#ifndef TRELVAN_PLATFORM_MAPPED_FILE_H_
#define TRELVAN_PLATFORM_MAPPED_FILE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace trelvan {

// A mapped part of a file: its bytes [offset, offset + length) at data.
struct MappedRange {
  const uint8_t* data = nullptr;
  int64_t offset = 0;
  int64_t length = 0;
  void* base = nullptr;  // what the host mapped (from an aligned offset)
  size_t base_length = 0;
};

// The offsets a mapping may start at are multiples of this.
int64_t MappingGranularity();

// Maps length bytes of the open file from offset (a multiple of
// MappingGranularity), read-only; bytes written through the handle are
// written out first. False where the host or the file cannot be mapped; the
// caller then reads the file instead.
bool MapFileRange(File* file, int64_t offset, int64_t length, MappedRange* range);

// Lets a mapping go; an unmapped range is left as it is.
void UnmapFileRange(MappedRange* range);

// How many mapped bytes could not be read since the process began (each
// page of them once, as 0 bytes from then on). A reader compares the count
// from before its reads of mapped bytes with the count after them; the
// reads are never moved across either look.
extern std::atomic<uint64_t> g_mapped_read_failures;
inline uint64_t MappedReadFailures() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const uint64_t failures = g_mapped_read_failures.load(std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return failures;
}

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_MAPPED_FILE_H_
