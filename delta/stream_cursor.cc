/*
 * Reads a byte range of a shared file through a buffer owned by the cursor. Every read goes
 * through ReadFileAt at next, so the file's own position is never moved.
 */
#include "delta/stream_cursor.h"

#include <algorithm>
#include <cstring>

namespace trelvan {

void OpenStream(File* file, int64_t start, int64_t length, int32_t buffer_size,
                StreamCursor* cursor) {
  cursor->file = file;
  cursor->next = start;
  // A negative length is treated as an empty stream.
  cursor->end = start + std::max<int64_t>(length, 0);
  // The buffer is capped at the stream's length but kept at least 1 byte. For example, a length of
  // 6 with 4 asked gives 4, and a length of 0 gives 1.
  cursor->buffer_size =
      static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(buffer_size, length)));
  cursor->buffer.reset(new uint8_t[static_cast<size_t>(cursor->buffer_size)]);
  cursor->position = cursor->length = 0;
}

void FillStream(StreamCursor* cursor, const uint8_t* bytes, int32_t count) {
  memcpy(cursor->buffer.get(), bytes, static_cast<size_t>(count));
  cursor->next += count;
  cursor->position = 0;
  cursor->length = count;
}

bool RefillStream(StreamCursor* cursor) {
  const int32_t want =
      static_cast<int32_t>(std::min<int64_t>(cursor->buffer_size, cursor->end - cursor->next));
  if (want <= 0) return false;
  const int32_t got = ReadFileAt(cursor->file, cursor->buffer.get(), want, cursor->next);
  // A read that comes up short near the file's end still buffers what it got; only zero bytes ends
  // the stream.
  if (got <= 0) return false;
  cursor->next += got;
  cursor->position = 0;
  cursor->length = got;
  return true;
}

bool ReadStreamBytes(StreamCursor* cursor, uint8_t* bytes, int32_t count) {
  while (count > 0) {
    if (cursor->position == cursor->length && !RefillStream(cursor)) return false;
    const int32_t piece = std::min(count, cursor->length - cursor->position);
    memcpy(bytes, cursor->buffer.get() + cursor->position, static_cast<size_t>(piece));
    cursor->position += piece;
    bytes += piece;
    count -= piece;
  }
  return true;
}

}  // namespace trelvan
