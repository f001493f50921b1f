/*
 * Maps file ranges through the host layer after the handle's buffer is written out, and resets a
 * range once it is unmapped.
 */
#include "platform/mapped_file.h"

#include "platform/host_file.h"

namespace trelvan {

bool MapFileRange(File* file, int64_t offset, int64_t length, MappedRange* range) {
  // FlushBuffer runs only once the checks pass, so buffered bytes reach the file before it is
  // mapped.
  if (!IsOpen(*file) || length <= 0 || offset < 0 || offset % MappingGranularity() != 0 ||
      !FlushBuffer(file)) {
    return false;
  }
  void* base = MapHostRange(file->fd, offset, length);
  if (base == nullptr) return false;
  range->base = base;
  // offset is already aligned, so base and data coincide.
  range->base_length = static_cast<size_t>(length);
  range->data = static_cast<const uint8_t*>(base);
  range->offset = offset;
  range->length = length;
  return true;
}

void UnmapFileRange(MappedRange* range) {
  // The reset makes a repeated unmap do nothing.
  if (range->base != nullptr) UnmapHostRange(range->base, range->base_length);
  *range = MappedRange();
}

}  // namespace trelvan
