#include "platform/mapped_file.h"

#include <algorithm>

#include "platform/host_file.h"

namespace trelvan {

bool MapFileRange(File* file, int64_t offset, int64_t length, MappedRange* range) {
  if (!IsOpen(*file) || length <= 0 || offset < 0 || offset % MappingGranularity() != 0 ||
      !FlushBuffer(file)) {
    return false;
  }
  void* base = MapHostRange(file->fd, offset, length);
  if (base == nullptr) return false;
  range->base = base;
  range->base_length = static_cast<size_t>(length);
  range->data = static_cast<const uint8_t*>(base);
  range->offset = offset;
  range->length = length;
  return true;
}

void ReleaseMappedBytes(const MappedRange& range, int64_t offset, int64_t count) {
  if (range.base == nullptr) return;
  const int64_t end = std::min(offset + count, range.offset + range.length);
  offset = std::max(offset, range.offset);
  offset -= (offset - range.offset) % MappingGranularity();
  if (end <= offset) return;
  ReleaseHostPages(static_cast<const uint8_t*>(range.base) + (offset - range.offset),
                   static_cast<size_t>(end - offset));
}

void UnmapFileRange(MappedRange* range) {
  if (range->base != nullptr) UnmapHostRange(range->base, range->base_length);
  *range = MappedRange();
}

}  // namespace trelvan
