// A file read by position through pieces of it held in memory, so that
// scattered reads cost neither a system call nor a copy in the host each. A
// small file is read whole into memory at the first read, with one read of
// the file, which costs less than mapping it; what another program changes
// in it after that is not seen, as if the change had come after the run's
// last read. A file of up to kWholeMapLimit bytes is mapped as one piece. A
// larger one is read in blocks into the view's own memory, the block read
// longest ago giving way: mapping and unmapping pieces of it instead would
// make every unmapping stop each processor that runs a thread of the
// process. Where a piece cannot be mapped or read, or a mapped byte cannot
// be read, the bytes are read from the file itself, so every read has the
// outcome a read of the file has.
#ifndef TRELVAN_DELTA_SOURCE_VIEW_H_
#define TRELVAN_DELTA_SOURCE_VIEW_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/file.h"
#include "platform/mapped_file.h"

namespace trelvan {

// A file of at most kWholeMapLimit bytes is mapped as one piece, so that
// reading it again costs nothing. A larger one is read in kSourceBlocks
// blocks of kSourceBlockSize bytes each: the memory they take stays bounded
// whatever the file's size.
inline constexpr int64_t kWholeMapLimit = 10 << 20;
// Reads of a file that differs in most bytes from the one they build
// hop across all of it a few bytes at a time: a block of one page costs
// such a read least.
inline constexpr int kSourceBlocks = 1024;
inline constexpr int64_t kSourceBlockSize = 4 * 1024;

// A read this long that no block holds goes straight from the file to its
// caller, without a block.
inline constexpr int64_t kDirectReadMin = 4 * kSourceBlockSize;

// A file of at most this size is read whole at the first read.
inline constexpr int64_t kWholeReadLimit = 256 * 1024;

// A piece of the file in memory: its bytes [offset, offset + length) at
// data. A window of no length holds nothing.
struct SourceWindow {
  const uint8_t* data = nullptr;
  int64_t offset = 0;
  int64_t length = 0;
};

struct SourceView {
  File* file = nullptr;
  int64_t size = 0;  // the file's size when the view was set on it
  bool mapped_whole = false;  // mapped as one piece, not read in blocks
  MappedRange mapping;        // the whole file, once mapped; window 0 then
  std::array<SourceWindow, kSourceBlocks> windows;
  int next_block = 0;  // the window that the next block read goes into
  int last = 0;  // the window used last
  std::unique_ptr<uint8_t[]> blocks;  // the windows' memory, once a block is read
  // By block of the file, once a block is read: the window that holds it,
  // or -1.
  std::unique_ptr<int16_t[]> window_of_block;
  std::unique_ptr<uint8_t[]> whole;   // a small file's bytes, once read in full
  bool whole_tried = false;           // no read of it in full is tried again
};

// Sets the view on the open file, which it reads from then on; nothing is
// mapped yet.
void OpenSourceView(File* file, SourceView* view);

// Sets the view on a copy of size bytes at bytes instead of a file: every
// read is served from memory, and a read beyond them fails as one beyond a
// file's end does. The view has no file (view->file is null).
void OpenSourceViewOnBytes(const uint8_t* bytes, int64_t size, SourceView* view);

// Lets every window go; the file stays open.
void CloseSourceView(SourceView* view);

// A file with the view set on it (or not yet: then view.file is not
// &file), moved about as one by MoveOpenSource, so that what was mapped or
// read of it is read again without cost.
struct OpenSource {
  File file;
  SourceView view;
};

// The view of the open source, set on it now where it is not yet.
SourceView* ViewOf(OpenSource* source);

// Moves from into to, which must be closed: the view follows the file.
// from is left closed.
void MoveOpenSource(OpenSource* from, OpenSource* to);

// Lets the view go and closes the file.
void CloseOpenSource(OpenSource* source);

// Lets every window go, as after a mapped byte could not be read: a mapping
// that failed reads zeros where it failed.
void DropWindows(SourceView* view);

// ReadSourceBytes for what the window used last does not serve.
bool ReadSourceBytesElsewhere(SourceView* view, int64_t position, uint8_t* bytes, int64_t count);

// The count bytes at position where the view holds them in memory without
// a read: in a small file's copy or in the window used last; null where it
// does not. Bytes of a window are read only between two looks at
// MappedReadFailures(), as ReadSourceBytes does, and a failure between them
// means they could not be read.
inline const uint8_t* SourceBytesInPlace(const SourceView* view, int64_t position, int64_t count) {
  if (position < 0 || position > view->size || count > view->size - position) return nullptr;
  if (view->whole != nullptr) return view->whole.get() + position;
  const SourceWindow& last = view->windows[static_cast<size_t>(view->last)];
  const int64_t offset = position - last.offset;
  if (offset < 0 || count > last.length - offset) return nullptr;
  return last.data + offset;
}

// Copies count bytes at position into bytes; false when not all of them
// could be read (the file ends before them, or they cannot be read). When
// another program shortens the file meanwhile, the rest of the page that
// holds its new end reads as zeros, as a mapped file's last page does.
inline bool ReadSourceBytes(SourceView* view, int64_t position, uint8_t* bytes, int64_t count) {
  const uint8_t* in_place = SourceBytesInPlace(view, position, count);
  if (in_place != nullptr) {
    const uint64_t failures = MappedReadFailures();
    memcpy(bytes, in_place, static_cast<size_t>(count));
    if (MappedReadFailures() == failures) return true;
    DropWindows(view);
  }
  return ReadSourceBytesElsewhere(view, position, bytes, count);
}

// The whole file, mapped as one piece (now, where it is not yet), for
// reads that look at MappedReadFailures() before and after, as
// ReadSourceBytes does; null where the view does not map the file as one
// piece (it is small enough to be read whole, or too large) or cannot map
// it.
const uint8_t* WholeMapping(SourceView* view);

// Continues *value, a CRC-32 register, over the bytes [from, to); false when
// not all of them could be read. A span whose end is not beyond its start
// reads nothing.
bool ChecksumSourceSpan(SourceView* view, int64_t from, int64_t to, uint32_t* value);

}  // namespace trelvan

#endif  // TRELVAN_DELTA_SOURCE_VIEW_H_
