#include "delta/source_view.h"

#include <algorithm>
#include <cstring>

#include "delta/block_io.h"
#include "delta/checksum.h"

namespace trelvan {
namespace {

// The file read through its own buffer, for what no window serves.
bool ReadFromFile(SourceView* view, int64_t position, uint8_t* bytes, int64_t count) {
  if (!SeekFile(view->file, position)) return false;
  for (; count > 0;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    if (!ReadBlock(view->file, bytes, piece)) return false;
    bytes += piece;
    count -= piece;
  }
  return true;
}

// The window that holds position, mapped now when it is not yet: the one
// used longest ago gives way. Null when it cannot be mapped.
const MappedRange* WindowAt(SourceView* view, int64_t position) {
  const MappedRange& last = view->windows[view->last];
  if (last.base != nullptr && position >= last.offset && position - last.offset < last.length) {
    return &last;
  }
  const int64_t start = position - position % view->window_size;
  int oldest = 0;
  for (int i = 0; i < kSourceWindows; ++i) {
    MappedRange& window = view->windows[i];
    if (window.base != nullptr && window.offset == start) {
      view->last_use[i] = ++view->uses;
      view->last = i;
      return &window;
    }
    if (view->last_use[i] < view->last_use[oldest]) oldest = i;
  }
  MappedRange& window = view->windows[oldest];
  UnmapFileRange(&window);
  const int64_t length = std::min(view->window_size, view->size - start);
  if (!MapFileRange(view->file, start, length, &window)) return nullptr;
  view->last_use[oldest] = ++view->uses;
  view->last = oldest;
  return &window;
}

// The part of [position, position + count) that one window serves.
struct MappedPiece {
  const uint8_t* data;
  int64_t length;
};

// The mapped bytes from position on, at most count of them; a length of 0
// when the view cannot map them (they lie beyond the size it was set at, or
// the host maps nothing).
MappedPiece PieceAt(SourceView* view, int64_t position, int64_t count) {
  if (position < 0 || position >= view->size || view->size - position < count) return {nullptr, 0};
  const MappedRange* window = WindowAt(view, position);
  if (window == nullptr) return {nullptr, 0};
  const int64_t offset = position - window->offset;
  return {window->data + offset, std::min(count, window->length - offset)};
}

// Pieces of a checksum taken at once from the file when nothing is mapped.
constexpr int32_t kChecksumPiece = 64 * 1024;

bool ChecksumFromFile(SourceView* view, int64_t from, int64_t to, uint32_t* value) {
  if (!SeekFile(view->file, from)) return false;
  static uint8_t buffer[kChecksumPiece];
  for (int64_t left = to - from; left > 0;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(left, kChecksumPiece));
    const int32_t got = ReadFile(view->file, buffer, piece);
    if (got <= 0) return false;
    *value = Crc32Update(*value, buffer, got);
    left -= got;
  }
  return true;
}

// Reads a small file whole into memory, once; false when it is not small
// or could not be read in full, and it is then read as a large one is.
bool ReadWhole(SourceView* view) {
  if (view->whole != nullptr) return true;
  if (view->whole_tried || view->size > kWholeReadLimit) return false;
  view->whole_tried = true;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(view->size)]);
  const int32_t size = static_cast<int32_t>(view->size);
  for (int32_t done = 0; done < size;) {
    const int32_t got = ReadFileAt(view->file, bytes.get() + done, size - done, done);
    if (got <= 0) return false;
    done += got;
  }
  view->whole = std::move(bytes);
  return true;
}

}  // namespace

const uint8_t* WholeMapping(SourceView* view) {
  if (view->size <= kWholeReadLimit || view->window_size < view->size) return nullptr;
  const MappedRange* window = WindowAt(view, 0);
  return window == nullptr ? nullptr : window->data;
}

void DropWindows(SourceView* view) {
  for (MappedRange& window : view->windows) UnmapFileRange(&window);
  view->last_use.fill(0);
}

void OpenSourceView(File* file, SourceView* view) {
  CloseSourceView(view);
  view->file = file;
  view->size = FileSize(*file);
  view->window_size = view->size <= kWholeMapLimit ? std::max<int64_t>(view->size, 1)
                                                    : kSourceWindowSize;
}

SourceView* ViewOf(OpenSource* source) {
  if (source->view.file != &source->file) OpenSourceView(&source->file, &source->view);
  return &source->view;
}

void MoveOpenSource(OpenSource* from, OpenSource* to) {
  const bool viewed = from->view.file == &from->file;
  to->file = std::move(from->file);
  from->file = File();
  to->view = std::move(from->view);
  from->view.windows.fill(MappedRange());
  from->view.whole.reset();
  from->view.file = nullptr;
  to->view.file = viewed ? &to->file : nullptr;
  if (!viewed) CloseSourceView(&to->view);
}

void CloseOpenSource(OpenSource* source) {
  CloseSourceView(&source->view);
  source->view.file = nullptr;
  CloseFile(&source->file);
}

void CloseSourceView(SourceView* view) {
  DropWindows(view);
  view->uses = 0;
  view->whole.reset();
  view->whole_tried = false;
}

bool ReadSourceBytesElsewhere(SourceView* view, int64_t position, uint8_t* bytes, int64_t count) {
  if (view->whole == nullptr && ReadWhole(view)) return ReadSourceBytes(view, position, bytes, count);
  while (count > 0) {
    const MappedPiece piece = PieceAt(view, position, count);
    if (piece.length == 0) return ReadFromFile(view, position, bytes, count);
    const uint64_t failures = MappedReadFailures();
    memcpy(bytes, piece.data, static_cast<size_t>(piece.length));
    if (MappedReadFailures() != failures) {
      DropWindows(view);
      return ReadFromFile(view, position, bytes, count);
    }
    position += piece.length;
    bytes += piece.length;
    count -= piece.length;
  }
  return true;
}

bool ChecksumSourceSpan(SourceView* view, int64_t from, int64_t to, uint32_t* value) {
  if (from < to && from >= 0 && to <= view->size && ReadWhole(view)) {
    *value = Crc32Update(*value, view->whole.get() + from, static_cast<int32_t>(to - from));
    return true;
  }
  while (from < to) {
    const MappedPiece piece = PieceAt(view, from, to - from);
    if (piece.length == 0) return ChecksumFromFile(view, from, to, value);
    const uint64_t failures = MappedReadFailures();
    const uint32_t continued = Crc32Update(*value, piece.data, static_cast<int32_t>(piece.length));
    if (MappedReadFailures() != failures) {
      DropWindows(view);
      return ChecksumFromFile(view, from, to, value);
    }
    *value = continued;
    from += piece.length;
  }
  return true;
}

}  // namespace trelvan
