/*
 * Buffered file access over a host descriptor. Each File keeps one window of kFileBufferSize bytes
 * at buffer_start, with cursor as the position in it and a dirty range of bytes written but not
 * yet sent to the host. MoveWindow writes the dirty range out and empties the window before any
 * jump, direct host read or copy, so the host holds every byte outside the window. Large reads and
 * writes bypass the window, and read_end tells ReadFile whether a read goes on from the last one.
 */
#include "platform/file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/host_file.h"
#include "platform/path.h"
#include "platform/scratch.h"

namespace trelvan {

namespace {

// A parked file gets its buffer back at its next read or write.
void EnsureBuffer(File* file) {
  // ParkFile drops the buffer with the window empty, so a fresh buffer loses nothing.
  if (!file->buffer) file->buffer.reset(new uint8_t[kFileBufferSize]);
}

// Empties the buffer window and puts it at position.
bool MoveWindow(File* file, int64_t position) {
  // The window moves even when the flush fails; the failure stays in failed, so WriteFile refuses
  // more until EmptyFile clears it.
  bool ok = FlushBuffer(file);
  file->buffer_start = position;
  file->buffer_length = 0;
  file->cursor = 0;
  return ok;
}

}  // namespace

// Starts a descriptor of size bytes with an empty window at position 0 and the whole buffer as the
// read window.
void AttachDescriptor(int fd, int64_t size, File* file) {
  file->fd = fd;
  file->buffer.reset(new uint8_t[kFileBufferSize]);
  file->buffer_start = 0;
  file->buffer_length = 0;
  file->cursor = 0;
  file->dirty = false;
  file->dirty_begin = file->dirty_end = 0;
  file->size = size;
  file->failed = false;
  file->unnamed = false;
  file->read_window = kFileBufferSize;
}

// Only the dirty range is written, so bytes the window holds from reads are not written back.
// dirty is cleared first, so a failed write is not retried, and a clean file still reports an
// earlier failure.
bool FlushBuffer(File* file) {
  if (!file->dirty) return !file->failed;
  file->dirty = false;
  if (!WriteAt(file->fd, file->buffer.get() + file->dirty_begin,
               file->dirty_end - file->dirty_begin, file->buffer_start + file->dirty_begin)) {
    file->failed = true;
  }
  return !file->failed;
}

bool CopyWithTimes(const std::string& existing, const std::string& new_name) {
  std::string host_new;
  File source;
  if (!HostPathOfOwnName(new_name, &host_new) || !OpenFile(existing, &source)) return false;
  // Without a name until it is complete, where the file system allows it:
  // no end of the process leaves a part of a copy behind.
  File copy;
  if (!CreatePendingFile(new_name, &copy)) {
    CloseFile(&source);
    return false;
  }
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kFileBufferSize]);
  bool copied = true;
  for (int64_t position = 0;;) {
    const int64_t got = ReadAt(source.fd, buffer.get(), kFileBufferSize, position);
    // A read of 0 is the end of the source and leaves the copy good; a negative read or a failed
    // write ends it as failed.
    if (got <= 0 || !WriteAt(copy.fd, buffer.get(), got, position)) {
      copied = got == 0;
      break;
    }
    position += got;
  }
  // The copy is named only after its bytes, permissions and times are synced, so the name never
  // leads to part of a copy.
  copied = copied && TakeOverPermissionsAndTimes(source, &copy) && SyncFile(&copy) &&
           NamePendingFile(&copy, new_name);
  CloseFile(&source);
  // Read before closing: a copy that never got a name leaves nothing to remove, while a named one
  // is removed below.
  const bool named = !copy.unnamed;
  if (!CloseFile(&copy)) copied = false;
  if (!copied && named) {
    // Removed by its host name: a copy of a read-only file is read-only.
    RemoveHostFile(host_new.c_str());
    ForgetScratchFile(host_new);
    NoteEntryRemoved(host_new);
  }
  return copied;
}

bool IsOpen(const File& file) { return file.fd >= 0; }

bool CloseFile(File* file) {
  if (!IsOpen(*file)) return true;
  bool ok = FlushBuffer(file);
  if (!CloseDescriptor(file->fd)) ok = false;
  file->fd = -1;
  // The buffer is released and fd set to -1 even when the flush or close fails, so the File is
  // closed either way.
  file->buffer.reset();
  return ok;
}

bool EmptyFile(File* file) {
  if (!IsOpen(*file)) return false;
  // Buffered bytes are dropped rather than written, since the file is cut to nothing.
  file->dirty = false;
  file->failed = false;
  file->buffer_start = 0;
  file->buffer_length = 0;
  file->cursor = 0;
  file->read_end = 0;
  file->size = 0;
  return CutDescriptor(file->fd, 0);
}

bool ReserveFileSpace(File* file, int64_t bytes) {
  return IsOpen(*file) && ReserveDescriptorSpace(file->fd, bytes);
}

bool CutFile(File* file, int64_t size) {
  // The window moves to the lesser of the position and size, so a position past the cut lands at
  // the new end; a size above the handle's size is refused, so the file never grows here.
  if (!IsOpen(*file) || size > file->size ||
      !MoveWindow(file, std::min(FilePosition(*file), size))) {
    return false;
  }
  file->read_end = std::min(file->read_end, size);
  file->size = size;
  return CutDescriptor(file->fd, size);
}

bool ParkFile(File* file) {
  // MoveWindow puts the window at this position, so the position survives parking.
  const int64_t position = FilePosition(*file);
  if (!IsOpen(*file) || !MoveWindow(file, position)) return false;
  file->buffer.reset();
  return true;
}

void SetReadWindow(File* file, int32_t bytes) {
  // A window outside 4 KiB to 64 KiB is clamped: 1000 becomes 4096.
  file->read_window = std::clamp(bytes, kScatteredReadSize, kFileBufferSize);
}

int32_t ReadFileAt(File* file, void* data, int32_t count, int64_t position) {
  // The flush puts every written byte on the host before the direct read; the window stays, so
  // ReadFile goes on as before.
  if (!IsOpen(*file) || position < 0 || !FlushBuffer(file)) return -1;
  if (count <= 0) return 0;
  return static_cast<int32_t>(ReadAt(file->fd, static_cast<uint8_t*>(data), count, position));
}

int32_t ReadFile(File* file, void* data, int32_t count) {
  if (!IsOpen(*file)) return -1;
  EnsureBuffer(file);
  uint8_t* out = static_cast<uint8_t*>(data);
  int32_t done = 0;
  while (done < count) {
    if (file->cursor < file->buffer_length) {
      int32_t piece = std::min(count - done, file->buffer_length - file->cursor);
      memcpy(out + done, file->buffer.get() + file->cursor, static_cast<size_t>(piece));
      file->cursor += piece;
      done += piece;
      continue;
    }
    int64_t position = FilePosition(*file);
    if (!MoveWindow(file, position)) return -1;
    // A request of a buffer or more left goes straight into data, and the empty window then starts
    // after the bytes read.
    if (count - done >= kFileBufferSize) {
      int64_t got = ReadAt(file->fd, out + done, count - done, position);
      if (got < 0) return -1;
      file->buffer_start = file->read_end = position + got;
      return done + static_cast<int32_t>(got);
    }
    // Reading on from where the last read ended fills the whole buffer; a
    // read elsewhere takes only what it needs, at least a small block.
    bool streaming = position >= file->read_end && position - file->read_end < kFileBufferSize;
    int32_t fill = streaming ? std::max(count - done, file->read_window)
                             : std::max(count - done, kScatteredReadSize);
    int64_t got = ReadAt(file->fd, file->buffer.get(), fill, position);
    if (got < 0) return -1;
    file->read_end = position + got;
    // Nothing more at this position is the end of the file: fewer bytes than asked are returned.
    if (got == 0) break;
    file->buffer_length = static_cast<int32_t>(got);
  }
  return done;
}

namespace {

// Copies count bytes of from at from_position to to at to_position through
// to's buffer, which holds nothing; the number copied.
int64_t CopyThroughBuffer(File* from, int64_t from_position, File* to, int64_t to_position,
                          int64_t count) {
  // to's buffer serves as the copy buffer, which needs its window empty; a short or failed read or
  // write stops the copy, and the bytes done so far are returned.
  EnsureBuffer(to);
  int64_t done = 0;
  while (done < count) {
    const int64_t got = ReadAt(from->fd, to->buffer.get(),
                               std::min<int64_t>(count - done, kFileBufferSize),
                               from_position + done);
    if (got <= 0 || !WriteAt(to->fd, to->buffer.get(), got, to_position + done)) break;
    done += got;
  }
  return done;
}

}  // namespace

bool CopyFileBytes(File* from, int64_t from_position, File* to, int64_t count) {
  if (!IsOpen(*from) || !IsOpen(*to) || to->failed || from_position < 0 || count < 0) {
    return false;
  }
  const int64_t position = FilePosition(*to);
  if (!FlushBuffer(from) || !MoveWindow(to, position)) return false;
  // A negative result from CopyInHost counts as nothing copied; a short one has the rest copied
  // through to's buffer.
  int64_t done = CopyInHost(from->fd, from_position, to->fd, position, count);
  if (done >= 0 && done < count) {
    done += CopyThroughBuffer(from, from_position + done, to, position + done, count - done);
  }
  done = std::max<int64_t>(done, 0);
  // to's empty window starts after the copied bytes; its size grows when the copy ran past its
  // end.
  to->buffer_start = position + done;
  to->size = std::max(to->size, to->buffer_start);
  return done == count;
}

bool WriteFile(File* file, const void* data, int32_t count) {
  if (!IsOpen(*file) || file->failed) return false;
  EnsureBuffer(file);
  const uint8_t* in = static_cast<const uint8_t*>(data);
  int32_t done = 0;
  while (done < count) {
    // Only an empty window is bypassed, so no direct write lands ahead of bytes still buffered.
    if (count - done >= kFileBufferSize && file->buffer_length == 0) {
      int64_t position = FilePosition(*file);
      if (!WriteAt(file->fd, in + done, count - done, position)) {
        file->failed = true;
        return false;
      }
      file->buffer_start = position + (count - done);
      file->size = std::max(file->size, file->buffer_start);
      return true;
    }
    if (file->cursor == kFileBufferSize) {
      if (!MoveWindow(file, FilePosition(*file))) return false;
      continue;
    }
    int32_t piece = std::min(count - done, kFileBufferSize - file->cursor);
    memcpy(file->buffer.get() + file->cursor, in + done, static_cast<size_t>(piece));
    // The dirty range stays one span: with 10 to 20 dirty, 3 bytes at cursor 5 make it 5 to 20.
    // The bytes in between are valid window bytes, since cursor never passes buffer_length.
    if (!file->dirty) {
      file->dirty_begin = file->cursor;
      file->dirty_end = file->cursor + piece;
      file->dirty = true;
    } else {
      file->dirty_begin = std::min(file->dirty_begin, file->cursor);
      file->dirty_end = std::max(file->dirty_end, file->cursor + piece);
    }
    file->cursor += piece;
    file->buffer_length = std::max(file->buffer_length, file->cursor);
    file->size = std::max(file->size, FilePosition(*file));
    done += piece;
  }
  return true;
}

bool SeekFile(File* file, int64_t position) {
  if (!IsOpen(*file) || position < 0) return false;
  // A position inside the window or at its end costs no system call; any other flushes and moves
  // the window.
  if (position >= file->buffer_start && position <= file->buffer_start + file->buffer_length) {
    file->cursor = static_cast<int32_t>(position - file->buffer_start);
    return true;
  }
  return MoveWindow(file, position);
}

int64_t FilePosition(const File& file) { return file.buffer_start + file.cursor; }

int64_t FileSize(const File& file) { return file.size; }

}  // namespace trelvan
