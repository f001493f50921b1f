// One stream of a step, read front to back straight from the patch file.
// Each cursor has a buffer of its own and never moves the file's position,
// so the five streams of a step are read side by side from one open file.
#ifndef TRELVAN_DELTA_STREAM_CURSOR_H_
#define TRELVAN_DELTA_STREAM_CURSOR_H_

#include <cstdint>
#include <memory>

#include "platform/file.h"

namespace trelvan {

struct StreamCursor {
  File* file = nullptr;
  int64_t next = 0;  // file position of the first byte not yet buffered
  int64_t end = 0;   // file position just past the stream's last byte
  std::unique_ptr<uint8_t[]> buffer;
  int32_t buffer_size = 0;
  int32_t position = 0;  // next unread byte in the buffer
  int32_t length = 0;    // bytes in the buffer
};

// Sets the cursor on the length bytes of file that start at start, read
// through a buffer of buffer_size bytes (no more than the stream needs).
void OpenStream(File* file, int64_t start, int64_t length, int32_t buffer_size,
                StreamCursor* cursor);

// Puts the stream's first count bytes, read by the caller, into the buffer,
// as a first refill would; count is no more than the buffer holds.
void FillStream(StreamCursor* cursor, const uint8_t* bytes, int32_t count);

// Refills the buffer from the file; false when the stream has no byte left
// or the file cannot give them.
bool RefillStream(StreamCursor* cursor);

// Reads count bytes of the stream; false, having read only part of them,
// when the stream has fewer left.
bool ReadStreamBytes(StreamCursor* cursor, uint8_t* bytes, int32_t count);

// The next count bytes of the stream where its buffer holds them all, read:
// valid until the stream is read on. Null, with nothing read, where the
// buffer does not hold them all.
inline const uint8_t* StreamBytesInPlace(StreamCursor* cursor, int32_t count) {
  if (cursor->length - cursor->position < count) return nullptr;
  const uint8_t* bytes = cursor->buffer.get() + cursor->position;
  cursor->position += count;
  return bytes;
}

// Reads the next byte; false when the stream has none left.
inline bool ReadStreamByte(StreamCursor* cursor, uint8_t* byte) {
  if (cursor->position == cursor->length && !RefillStream(cursor)) return false;
  *byte = cursor->buffer[static_cast<size_t>(cursor->position++)];
  return true;
}

}  // namespace trelvan

#endif  // TRELVAN_DELTA_STREAM_CURSOR_H_
