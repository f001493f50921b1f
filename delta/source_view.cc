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

// Makes window i the one used last.
const SourceWindow* UseWindow(SourceView* view, int i) {
  view->last = i;
  return &view->windows[i];
}

// The window that holds position, or null when none does.
const SourceWindow* HeldWindow(SourceView* view, int64_t position) {
  if (view->window_of_block != nullptr) {
    const int i = view->window_of_block[position / kSourceBlockSize];
    return i < 0 ? nullptr : UseWindow(view, i);
  }
  for (int i = 0; i < kSourceBlocks; ++i) {
    const SourceWindow& window = view->windows[i];
    if (position >= window.offset && position - window.offset < window.length) {
      return UseWindow(view, i);
    }
  }
  return nullptr;
}

// The whole file as window 0, mapped now; null when it cannot be mapped.
const SourceWindow* MapWhole(SourceView* view) {
  if (!MapFileRange(view->file, 0, view->size, &view->mapping)) return nullptr;
  view->windows[0] = {view->mapping.data, 0, view->mapping.length};
  view->last = 0;
  return &view->windows[0];
}

// Blocks read at once where the reads go forward through the file.
constexpr int kBlocksAhead = 4;

// How many blocks from the one at start to read at once: more than one
// where the reads go forward (the block before start is held) and the
// windows next in turn follow each other in memory. Never a block that is
// held already.
int BlocksToRead(const SourceView& view, int64_t start) {
  const int64_t block = start / kSourceBlockSize;
  const bool forward = block > 0 && view.window_of_block[block - 1] >= 0;
  if (!forward || view.next_block + kBlocksAhead > kSourceBlocks) return 1;
  int count = 1;
  while (count < kBlocksAhead && start + count * kSourceBlockSize < view.size &&
         view.window_of_block[block + count] < 0) {
    ++count;
  }
  return count;
}

// The block that holds position, read now into the window read longest
// ago, with the blocks behind it where the reads go forward; null when
// none of its bytes up to position can be read. A block the file ends in
// early holds what could be read of it.
const SourceWindow* ReadBlockAt(SourceView* view, int64_t position) {
  if (view->blocks == nullptr) {
    view->blocks.reset(new uint8_t[static_cast<size_t>(kSourceBlocks * kSourceBlockSize)]);
    const int64_t file_blocks = (view->size + kSourceBlockSize - 1) / kSourceBlockSize;
    view->window_of_block.reset(new int16_t[static_cast<size_t>(file_blocks)]);
    std::fill_n(view->window_of_block.get(), file_blocks, int16_t{-1});
  }
  const int64_t start = position - position % kSourceBlockSize;
  const int count = BlocksToRead(*view, start);
  const int first = view->next_block;
  view->next_block = (first + count) % kSourceBlocks;
  for (int i = first; i < first + count; ++i) {
    SourceWindow& window = view->windows[i];
    if (window.length > 0) view->window_of_block[window.offset / kSourceBlockSize] = -1;
    window = SourceWindow();
  }
  uint8_t* data = view->blocks.get() + first * kSourceBlockSize;
  const int32_t wanted =
      static_cast<int32_t>(std::min(count * kSourceBlockSize, view->size - start));
  int32_t got = 0;
  while (got < wanted) {
    const int32_t piece = ReadFileAt(view->file, data + got, wanted - got, start + got);
    if (piece <= 0) break;
    got += piece;
  }
  if (start + got <= position) return nullptr;
  for (int i = 0; i * kSourceBlockSize < got; ++i) {
    const int64_t offset = i * kSourceBlockSize;
    const int64_t length = std::min<int64_t>(kSourceBlockSize, got - offset);
    view->windows[first + i] = {data + offset, start + offset, length};
    view->window_of_block[(start + offset) / kSourceBlockSize] = static_cast<int16_t>(first + i);
  }
  return UseWindow(view, first);
}

// The window that holds position, mapped or read now when none does yet.
// Null when it cannot be mapped or read.
const SourceWindow* WindowAt(SourceView* view, int64_t position) {
  const SourceWindow& last = view->windows[view->last];
  if (position >= last.offset && position - last.offset < last.length) return &last;
  const SourceWindow* held = HeldWindow(view, position);
  if (held != nullptr) return held;
  if (view->mapped_whole) return view->mapping.base == nullptr ? MapWhole(view) : nullptr;
  return ReadBlockAt(view, position);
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
  const SourceWindow* window = WindowAt(view, position);
  if (window == nullptr) return {nullptr, 0};
  const int64_t offset = position - window->offset;
  return {window->data + offset, std::min(count, window->length - offset)};
}

// Whether a long read at position goes straight to the file: the view reads
// the file in blocks, and none holds position.
bool ReadsDirectly(const SourceView& view, int64_t position, int64_t count) {
  if (view.mapped_whole || count < kDirectReadMin || position < 0 || count > view.size - position) {
    return false;
  }
  return view.window_of_block == nullptr || view.window_of_block[position / kSourceBlockSize] < 0;
}

// Reads count bytes at position straight into bytes; false when not all of
// them can be read.
bool ReadDirectly(SourceView* view, int64_t position, uint8_t* bytes, int64_t count) {
  while (count > 0) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    const int32_t got = ReadFileAt(view->file, bytes, piece, position);
    if (got <= 0) return false;
    position += got;
    bytes += got;
    count -= got;
  }
  return true;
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
  if (view->size <= kWholeReadLimit || !view->mapped_whole) return nullptr;
  const SourceWindow* window = WindowAt(view, 0);
  return window == nullptr ? nullptr : window->data;
}

void DropWindows(SourceView* view) {
  UnmapFileRange(&view->mapping);
  view->windows.fill(SourceWindow());
  view->next_block = 0;
  view->window_of_block.reset();
  view->blocks.reset();
}

void OpenSourceView(File* file, SourceView* view) {
  CloseSourceView(view);
  view->file = file;
  view->size = FileSize(*file);
  view->mapped_whole = view->size <= kWholeMapLimit;
}

void OpenSourceViewOnBytes(const uint8_t* bytes, int64_t size, SourceView* view) {
  CloseSourceView(view);
  view->file = nullptr;
  view->size = size;
  view->whole.reset(new uint8_t[static_cast<size_t>(size)]);
  if (size > 0) memcpy(view->whole.get(), bytes, static_cast<size_t>(size));
  view->whole_tried = true;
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
  from->view.mapping = MappedRange();
  from->view.windows.fill(SourceWindow());
  from->view.blocks.reset();
  from->view.window_of_block.reset();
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
  view->blocks.reset();
  view->whole.reset();
  view->whole_tried = false;
}

bool ReadSourceBytesElsewhere(SourceView* view, int64_t position, uint8_t* bytes, int64_t count) {
  // Bytes in memory are all served in place: these lie beyond them.
  if (view->file == nullptr) return false;
  if (view->whole == nullptr && ReadWhole(view)) return ReadSourceBytes(view, position, bytes, count);
  while (count > 0) {
    if (ReadsDirectly(*view, position, count)) return ReadDirectly(view, position, bytes, count);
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
  if (view->file == nullptr) return from >= to;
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
