#include "delta/decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "console/messages.h"
#include "container/container.h"
#include "delta/block_io.h"
#include "delta/checksum.h"
#include "delta/control_number.h"
#include "delta/output_writer.h"
#include "delta/proof.h"
#include "delta/source_view.h"
#include "delta/staging.h"
#include "delta/stream_cursor.h"

namespace trelvan {
namespace {

// The control stream ran out where a tail length was due.
constexpr int16_t kNoTailLength = 50;

// A copy from the output reads pieces of this size, each whole before it is
// appended: the rule that decides whether an overlapping copy succeeds.
constexpr int32_t kOutputPiece = 1000;

// Buffer for copies from the output; larger pieces than the rule's change
// no result.
constexpr int32_t kCopyBufferSize = 64 * 1024;

// The output is gathered in memory and handed to its writer in pieces of
// this size; reads of the piece being gathered and of the one being written
// are served from memory.
constexpr int32_t kPendingSize = 1 << 20;

// Each stream is read through a buffer of this size (or of its length).
constexpr int32_t kStreamBufferSize = 64 * 1024;

// Streams no longer than this together are read with one read of the patch
// file as they are opened: a small step costs one read, not five.
constexpr int32_t kStreamsReadAtOnce = 64 * 1024;

// Copy runs jump about in the source; where it is read from the file,
// reading on from the last read brings in this much of it.
constexpr int32_t kSourceReadWindow = 16 * 1024;

// A copy from the source at least this long is made by the host from file
// to file, without passing through the process's memory; a shorter one
// costs less gathered with the bytes around it.
constexpr int32_t kHostCopyMinimum = 256 * 1024;

// A chunk has at most 2 x 255 - 1 bytes, a tail at most 255.
constexpr int32_t kMaxChunk = 509;

int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// What the control stream carries from one run to the next.
struct RunState {
  int32_t position = 0;  // combined position of the last copy run
  int32_t length = 0;
  uint8_t tail_length = 0;
  uint16_t tail_countdown = 0;  // copy runs until the next tail length
};

// Starts a copy run of length bytes: its position (read relative to the end
// of the last run) and, when one is due, the next tail length (internal
// error 50 when the control stream has none).
void StartCopyRun(ControlReader* control, uint16_t tail_interval, int32_t length,
                  RunState* runs) {
  const int32_t delta = ReadControlNumber(control);
  runs->position = Wrap(int64_t{runs->position} + runs->length + delta);
  if (runs->tail_countdown == 0) {
    if (!ReadControlByte(control, &runs->tail_length)) InternalError(kNoTailLength);
    runs->tail_countdown = tail_interval;
  }
  --runs->tail_countdown;
  runs->length = length;
}

// Where the base bytes of a literal run's added chunks start: behind the
// last copy run and its tail.
int64_t BaseBehindLastRun(const RunState& runs) {
  return int64_t{runs.position} + runs.length + runs.tail_length;
}

// The chunk of a literal run of length bytes that starts at offset: the
// chunk size, the last one (*last) taking the whole remainder when it is
// shorter than two chunks.
int64_t LiteralChunk(int64_t length, int64_t offset, int32_t chunk_size, bool* last) {
  const int64_t rest = length - offset;
  *last = rest >= chunk_size && rest < 2 * chunk_size;
  return *last ? rest : std::min<int64_t>(chunk_size, rest);
}

// The size of the output pieces: a small output takes no more memory than
// it needs, since fresh memory costs more than the bytes that go into it.
int32_t PieceSizeFor(uint32_t expected_output_size) {
  return static_cast<int32_t>(std::min<int64_t>(kPendingSize, expected_output_size));
}

struct Decoder {
  OpenSource source;
  int32_t source_size = 0;
  File output;
  int64_t output_size_cap = 0;  // the expected output size
  int64_t output_size = 0;      // bytes of output so far
  int32_t piece_size = 0;       // of pending and handed_piece: no more than the output needs
  // The output [0, handed) is in its file; [handed, written) is being
  // written there from handed_piece; [written, output_size) is gathered in
  // pending.
  int64_t handed = 0;
  int64_t written = 0;
  // The output is checksummed, not written: the decoding must find what it
  // reads back of it in memory.
  bool unwritten = false;
  std::unique_ptr<uint8_t[]> handed_piece;
  std::unique_ptr<uint8_t[]> pending;
  OutputWriter writer;
  std::array<StreamCursor, kStreamCount> streams;
  ControlReader control;
  bool add_mode = true;
  uint16_t tail_interval = 0;
  uint8_t chunk_size = 0;
  RunState runs;
  std::unique_ptr<uint8_t[]> copy_buffer;
  uint8_t base[kMaxChunk];
  uint8_t delta[kMaxChunk];

  // After a failure in tests, which go on in the same process.
  ~Decoder() {
    StopOutputWriter(&writer);
    CloseOpenSource(&source);
  }
};

bool InSource(const Decoder& decoder, int32_t position) {
  return position < decoder.source_size;
}

// Room for up to count more bytes of output at the end of what is gathered:
// where they go, and in *room how many fit. A full buffer is handed to the
// writer first, and the one it handed back before is gathered into. Null
// when the output cannot be written.
uint8_t* PendingRoom(Decoder* decoder, int64_t count, int32_t* room) {
  if (decoder->output_size - decoder->written == decoder->piece_size) {
    if (!WriteBehind(&decoder->writer, decoder->pending.get(), decoder->piece_size)) {
      return nullptr;
    }
    if (!decoder->handed_piece) decoder->handed_piece.reset(new uint8_t[decoder->piece_size]);
    std::swap(decoder->pending, decoder->handed_piece);
    decoder->handed = decoder->written;
    decoder->written = decoder->output_size;
  }
  const int32_t gathered = static_cast<int32_t>(decoder->output_size - decoder->written);
  *room = static_cast<int32_t>(std::min<int64_t>(count, decoder->piece_size - gathered));
  return decoder->pending.get() + gathered;
}

// The output of a sound step has exactly the expected size, whatever its
// source holds; a step that asks for more (a few control bytes can ask for
// gigabytes) fails as a write that cannot be done.
bool OutputHasRoomFor(const Decoder& decoder, int64_t count) {
  return decoder.output_size + count <= decoder.output_size_cap;
}

// Appends to the output; false when it cannot be written.
bool Append(Decoder* decoder, const uint8_t* bytes, int32_t count) {
  if (!OutputHasRoomFor(*decoder, count)) return false;
  for (int32_t done = 0; done < count;) {
    int32_t room;
    uint8_t* to = PendingRoom(decoder, count - done, &room);
    if (to == nullptr) return false;
    memcpy(to, bytes + done, static_cast<size_t>(room));
    decoder->output_size += room;
    done += room;
  }
  return true;
}

// Thrown where the decoding reads back output that is no longer in memory
// and was not written.
struct OutputNotKept {};

// Reads count bytes of the output at its own position `start`: those in
// its file (or its memory) once the writer is done with it, the others from
// the pieces still held.
// OutputNotKept for bytes of an unwritten output that memory no longer
// holds.
bool ReadWritten(Decoder* decoder, int64_t start, uint8_t* bytes, int32_t count) {
  if (start < 0 || start + count > decoder->output_size) return false;
  if (start < decoder->handed) {
    if (decoder->unwritten) throw OutputNotKept();
    const int32_t from_file =
        static_cast<int32_t>(std::min<int64_t>(count, decoder->handed - start));
    if (!ReadBackOutput(&decoder->writer, bytes, from_file, start)) return false;
    start += from_file;
    bytes += from_file;
    count -= from_file;
  }
  if (start < decoder->written && count > 0) {
    const int32_t from_piece =
        static_cast<int32_t>(std::min<int64_t>(count, decoder->written - start));
    memcpy(bytes, decoder->handed_piece.get() + (start - decoder->handed),
           static_cast<size_t>(from_piece));
    start += from_piece;
    bytes += from_piece;
    count -= from_piece;
  }
  if (count > 0) {
    memcpy(bytes, decoder->pending.get() + (start - decoder->written), static_cast<size_t>(count));
  }
  return true;
}

// Whether a copy from the source of count bytes is made by the host, from
// file to file: a long one into an output that is written to its file.
bool CopiesInHost(const Decoder& decoder, int32_t count) {
  return count >= kHostCopyMinimum && decoder.writer.memory == nullptr && !decoder.unwritten &&
         decoder.source.view.file == &decoder.source.file;
}

// Continues the output's checksum, where it has one, over its last count
// bytes, read back from its file in pieces of the size of the output's.
bool ChecksumWrittenTail(Decoder* decoder, int64_t count) {
  if (decoder->writer.checksum == nullptr) return true;
  if (!decoder->handed_piece) decoder->handed_piece.reset(new uint8_t[decoder->piece_size]);
  for (int64_t at = decoder->output_size - count; at < decoder->output_size;) {
    const int32_t piece =
        static_cast<int32_t>(std::min<int64_t>(decoder->piece_size, decoder->output_size - at));
    if (!ReadBackOutput(&decoder->writer, decoder->handed_piece.get(), piece, at)) return false;
    AddToRunningChecksum(decoder->writer.checksum, decoder->handed_piece.get(), piece);
    at += piece;
  }
  return true;
}

// CopyFromSource made by the host: what is gathered is written first, then
// the source's bytes are copied behind it in the output's file, and the
// output's checksum continued over them as they are there.
bool CopyFromSourceInHost(Decoder* decoder, int32_t position, int32_t count) {
  const int32_t gathered = static_cast<int32_t>(decoder->output_size - decoder->written);
  if (!WriteNow(&decoder->writer, decoder->pending.get(), gathered)) return false;
  decoder->output_size += count;
  decoder->handed = decoder->written = decoder->output_size;
  if (!CopyFileBytes(&decoder->source.file, position, &decoder->output, count)) return false;
  if (decoder->writer.write_back) StartWriteBack(&decoder->output);
  return ChecksumWrittenTail(decoder, count);
}

// Appends the source's bytes [position, position + count), read straight
// into the gathered output.
bool CopyFromSource(Decoder* decoder, int32_t position, int32_t count) {
  if (!OutputHasRoomFor(*decoder, count)) return false;
  if (CopiesInHost(*decoder, count)) return CopyFromSourceInHost(decoder, position, count);
  for (int32_t done = 0; done < count;) {
    int32_t room;
    uint8_t* to = PendingRoom(decoder, count - done, &room);
    if (to == nullptr || !ReadSourceBytes(&decoder->source.view, int64_t{position} + done, to, room)) {
      return false;
    }
    decoder->output_size += room;
    done += room;
  }
  return true;
}

// Succeeds, repeating bytes as a byte-by-byte copy would, exactly when every
// 1000-byte piece lies in output written before it: when the distance from
// start to the output's end is at least the smaller of count and 1000. Pieces
// never longer than that distance give the same bytes in fewer reads.
bool CopyFromOutput(Decoder* decoder, int64_t start, int32_t count) {
  const int64_t distance = decoder->output_size - start;
  if (distance < std::min(count, kOutputPiece)) return false;
  const int64_t longest = std::min<int64_t>(distance, kCopyBufferSize);
  for (int32_t done = 0; done < count;) {
    int32_t piece = static_cast<int32_t>(std::min<int64_t>(count - done, longest));
    if (!ReadWritten(decoder, start + done, decoder->copy_buffer.get(), piece) ||
        !Append(decoder, decoder->copy_buffer.get(), piece)) {
      return false;
    }
    done += piece;
  }
  return true;
}

// Appends count bytes from the combined position; a run that starts in the
// source must end there.
bool CopyRun(Decoder* decoder, int32_t position, int32_t count) {
  if (count <= 0) return true;
  if (InSource(*decoder, position)) return CopyFromSource(decoder, position, count);
  return CopyFromOutput(decoder, int64_t{position} - decoder->source_size, count);
}

// Base bytes at a combined position, read from the file that `in_source`
// chooses; fatal message 2 or 4 when they are not all there.
void ReadBase(Decoder* decoder, bool in_source, int32_t position, int32_t count) {
  if (in_source) {
    if (!ReadSourceBytes(&decoder->source.view, position, decoder->base, count)) {
      FatalMessage(kReadingSourceFailed);
    }
  } else if (!ReadWritten(decoder, int64_t{position} - decoder->source_size, decoder->base, count)) {
    FatalMessage(kReadingWrittenPartsFailed);
  }
}

void ReadStream(Decoder* decoder, Stream stream, uint8_t* bytes, int32_t count) {
  if (!ReadStreamBytes(&decoder->streams[stream], bytes, count)) FatalMessage(kReadingPatchFailed);
}

// Sixteen bytes added each to each, modulo 256, in one instruction where
// the processor has one.
typedef uint8_t SixteenBytes __attribute__((vector_size(16)));

// out[i] = delta[i] + base[i] modulo 256 for count bytes; out may be delta.
void AddBytes(uint8_t* out, const uint8_t* delta, const uint8_t* base, int32_t count) {
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    SixteenBytes sum, addend;
    memcpy(&sum, delta + i, 16);
    memcpy(&addend, base + i, 16);
    sum += addend;
    memcpy(out + i, &sum, 16);
  }
  for (; i < count; ++i) out[i] = static_cast<uint8_t>(delta[i] + base[i]);
}

// Where the base bytes of count output bytes lie in memory as they are:
// in the source view, or in the output still gathered. Null elsewhere.
const uint8_t* BaseInPlace(Decoder* decoder, bool in_source, int32_t position, int32_t count) {
  if (in_source) return SourceBytesInPlace(&decoder->source.view, position, count);
  const int64_t start = int64_t{position} - decoder->source_size;
  if (start < decoder->written || start + count > decoder->output_size) return nullptr;
  return decoder->pending.get() + (start - decoder->written);
}

// AppendAdded straight from the delta and base bytes where they are into
// the gathered output: false, with nothing appended, where the base bytes
// or the room for the sum do not lie in memory in one piece, or the base
// bytes could not be read there.
bool AppendAddedInPlace(Decoder* decoder, const uint8_t* delta, bool in_source, int32_t position,
                        int32_t count) {
  if (!OutputHasRoomFor(*decoder, count)) return false;
  int32_t room;
  uint8_t* to = PendingRoom(decoder, count, &room);
  if (to == nullptr || room < count) return false;
  const uint8_t* base = BaseInPlace(decoder, in_source, position, count);
  if (base == nullptr) return false;
  const uint64_t failures = MappedReadFailures();
  AddBytes(to, delta, base, count);
  if (MappedReadFailures() != failures) {
    DropWindows(&decoder->source.view);
    return false;
  }
  decoder->output_size += count;
  return true;
}

// Appends count delta bytes, each added to the base byte at the combined
// position (read from the file that in_source chooses); fatal message 2 or
// 4 when the base bytes are not all there, 1 when the sums cannot be
// written.
void AppendAdded(Decoder* decoder, const uint8_t* delta, bool in_source, int32_t position,
                 int32_t count) {
  if (AppendAddedInPlace(decoder, delta, in_source, position, count)) return;
  ReadBase(decoder, in_source, position, count);
  AddBytes(decoder->delta, delta, decoder->base, count);
  if (!Append(decoder, decoder->delta, count)) FatalMessage(kWritingPatchedFileFailed);
}

// The next count bytes of a stream: where its buffer holds them, or read
// into the decoder's delta bytes. Fatal message 8 when the stream has fewer.
const uint8_t* TakeStream(Decoder* decoder, Stream stream, int32_t count) {
  const uint8_t* bytes = StreamBytesInPlace(&decoder->streams[stream], count);
  if (bytes != nullptr) return bytes;
  ReadStream(decoder, stream, decoder->delta, count);
  return decoder->delta;
}

void CopyRunWithTail(Decoder* decoder, int32_t length) {
  StartCopyRun(&decoder->control, decoder->tail_interval, length, &decoder->runs);
  const int32_t position = decoder->runs.position;
  if (!CopyRun(decoder, position, length)) FatalMessage(kWritingPatchedFileFailed);

  const int32_t tail = decoder->runs.tail_length;
  if (tail == 0) return;
  const bool in_source = InSource(*decoder, position);
  const int32_t base_position = Wrap(int64_t{position} + length);
  const uint8_t* diff =
      decoder->add_mode ? StreamBytesInPlace(&decoder->streams[kDiffStream], tail) : nullptr;
  if (diff != nullptr) {
    // The tail's bytes could be read: the base bytes fail first, as when
    // they are read first.
    AppendAdded(decoder, diff, in_source, base_position, tail);
    return;
  }
  ReadBase(decoder, in_source, base_position, tail);
  ReadStream(decoder, kDiffStream, decoder->delta, tail);
  if (decoder->add_mode) AddBytes(decoder->delta, decoder->delta, decoder->base, tail);
  if (!Append(decoder, decoder->delta, tail)) FatalMessage(kWritingPatchedFileFailed);
}

// A literal run in chunks of the chunk size, the last one taking the whole
// remainder when it is shorter than two chunks; each chunk is followed by
// its mode bit (1 plain, 0 added to the base bytes behind the last run).
void LiteralRun(Decoder* decoder, int32_t length) {
  const int32_t chunk_size = decoder->chunk_size;
  const bool in_source = InSource(*decoder, decoder->runs.position);
  const int64_t base_start = BaseBehindLastRun(decoder->runs);
  for (int64_t offset = 0; offset < length;) {
    bool last;
    const int32_t chunk = static_cast<int32_t>(LiteralChunk(length, offset, chunk_size, &last));
    const uint8_t* literal = TakeStream(decoder, kLiteralStream, chunk);
    if (ReadFlagBit(&decoder->control)) {
      if (!Append(decoder, literal, chunk)) FatalMessage(kWritingPatchedFileFailed);
    } else {
      AppendAdded(decoder, literal, in_source, Wrap(base_start + offset), chunk);
    }
    if (last) return;
    offset += chunk_size;
  }
}

void DecodeControlStream(Decoder* decoder) {
  while (decoder->control.control_bytes_left > 0) {
    int32_t value = ReadControlNumber(&decoder->control);
    if (value == 0) {
      --decoder->runs.tail_countdown;
    } else if (value > 0) {
      CopyRunWithTail(decoder, value);
    } else {
      LiteralRun(decoder, Wrap(-int64_t{value}));
    }
  }
}

// Opens the source, or takes over *opened when it is open; false (or fatal
// message 6) when it cannot be opened, and false when verify is asked and
// its size or checksum is not the record's. With alongside given, a proof
// that pays to be taken on other threads is started there instead, and
// left pending in *alongside.
bool OpenProvenSource(Decoder* decoder, const StepRecord& record, const std::string& source_path,
                      OpenSource* opened, bool verify_source, bool missing_source_allowed,
                      SkipRange skip, PendingProof* alongside) {
  if (opened != nullptr && IsOpen(opened->file)) {
    MoveOpenSource(opened, &decoder->source);
  } else if (!OpenFile(source_path, &decoder->source.file)) {
    if (!missing_source_allowed) FatalMessage(kOpeningSourceFailed);
    return false;
  }
  File* file = &decoder->source.file;
  decoder->source_size = Wrap(FileSize(*file));
  SetReadWindow(file, kSourceReadWindow);
  SourceView* view = ViewOf(&decoder->source);
  if (verify_source &&
      !(alongside != nullptr &&
        StartProof(view, record.source_size, skip, record.source_crc, alongside)) &&
      !SourceIsVersion(view, record.source_size, skip, record.source_crc)) {
    CloseOpenSource(&decoder->source);
    return false;
  }
  return true;
}

// Fills the buffers of the five streams, [start, start + total) of the
// patch file, with one read; where it cannot be read in full, each stream
// is read on its own as it is used.
void ReadStreamsAtOnce(Decoder* decoder, const StepRecord& record, int64_t start, int32_t total) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(total)]);
  if (ReadFileAt(&g_container.patch_file, bytes.get(), total, start) != total) return;
  const uint8_t* next = bytes.get();
  for (int k = 0; k < kStreamCount; ++k) {
    const int32_t length = static_cast<int32_t>(record.stream_length[k]);
    FillStream(&decoder->streams[k], next, length);
    next += length;
  }
}

// Sets a cursor on each of the five streams, which lie back to back from
// stream_position on, and puts the patch file behind them. Fatal message 8
// when the patch file does not hold them all. A length beyond a signed
// 32-bit count is refused as well: the streams are counted in such counts.
void OpenStreams(Decoder* decoder, const StepRecord& record, uint32_t stream_position) {
  File* patch = &g_container.patch_file;
  int64_t start = stream_position;
  for (int k = 0; k < kStreamCount; ++k) {
    const int64_t length = record.stream_length[k];
    if (length > INT32_MAX || start + length > FileSize(*patch)) FatalMessage(kBufferingFailed);
    OpenStream(patch, start, length, kStreamBufferSize, &decoder->streams[k]);
    start += length;
  }
  const int64_t total = start - stream_position;
  if (total > 0 && total <= kStreamsReadAtOnce) {
    ReadStreamsAtOnce(decoder, record, stream_position, static_cast<int32_t>(total));
  }
  if (!SeekFile(patch, start)) FatalMessage(kBufferingFailed);
}

// Sets a cursor on each of the five streams, which lie back to back at the
// start of bytes, holding the whole stream. Fatal message 8 when bytes does
// not hold them all.
void OpenStreamsInMemory(Decoder* decoder, const StepRecord& record,
                         std::span<const uint8_t> bytes) {
  size_t start = 0;
  for (int k = 0; k < kStreamCount; ++k) {
    const uint32_t length = record.stream_length[k];
    if (length > INT32_MAX || length > bytes.size() - start) FatalMessage(kBufferingFailed);
    OpenStream(nullptr, 0, length, static_cast<int32_t>(length), &decoder->streams[k]);
    if (length > 0) {
      FillStream(&decoder->streams[k], bytes.data() + start, static_cast<int32_t>(length));
    }
    start += length;
  }
}

// The largest value the step's control numbers may have.
int32_t ControlNumberLimit(const StepRecord& record, int32_t source_size,
                           uint32_t expected_output_size) {
  const bool sum_limit = (record.flags & kStepSumLimit) != 0;
  return sum_limit ? Wrap(int64_t{source_size} + static_cast<int32_t>(expected_output_size))
                   : MaxLong(source_size, static_cast<int32_t>(expected_output_size));
}

// Sets the decoder up for the step, gathering its output in pieces of
// piece_size bytes.
void SetUp(Decoder* decoder, const StepRecord& record, uint32_t expected_output_size,
           int32_t piece_size) {
  decoder->piece_size = piece_size;
  decoder->pending.reset(new uint8_t[decoder->piece_size]);
  decoder->copy_buffer.reset(
      new uint8_t[static_cast<size_t>(std::min<int64_t>(kCopyBufferSize, expected_output_size))]);
  decoder->output_size_cap = expected_output_size;
  decoder->control.output_size_limit =
      ControlNumberLimit(record, decoder->source_size, expected_output_size);
  decoder->add_mode = (record.flags & kStepPlainTails) == 0;
  decoder->control.control_bytes_left = static_cast<int32_t>(record.stream_length[kControlStream]);
  decoder->control.control = &decoder->streams[kControlStream];
  decoder->control.flag.stream = &decoder->streams[kFlagStream];
  decoder->control.sign.stream = &decoder->streams[kSignStream];
  decoder->tail_interval = record.tail_interval;
  decoder->chunk_size = record.chunk_size;
}

// Makes the output an unnamed file beside its target, where the host can
// and the target's file system has room for it.
bool CreateOutputBeside(Decoder* decoder, const std::string& beside, uint32_t expected_size) {
  if (beside.empty() || !CreateUnnamedFile(beside, &decoder->output)) return false;
  const int64_t free_space = FreeSpaceOf(decoder->output);
  if (free_space >= expected_size) return true;
  CloseFile(&decoder->output);
  return false;
}

// TempDirectoryHasRoomFor, asked of the spare where it is open: it lies in
// the temp directory, and its file system answers without a lookup.
bool TempRoomFor(const File& spare, int64_t bytes) {
  if (!IsOpen(spare)) return TempDirectoryHasRoomFor(bytes);
  const int64_t free_space = FreeSpaceOf(spare);
  return free_space < 0 || free_space >= bytes;
}

// Fatal message 1 when the temp directory is known to have no room for the
// output.
void RequireTempRoom(uint32_t expected_size) {
  if (!TempDirectoryHasRoomFor(expected_size)) FatalMessage(kWritingPatchedFileFailed);
}

// Makes the output an unnamed file in the temp directory, where the host
// can: *spare when it is open, written again from its start (and cut to
// the output's size at the end), else a new one. Fatal message 1 when the
// temp directory is known to have no room, counting the spare's bytes as
// free, as if each output were a new file.
bool CreateOutputInTemp(Decoder* decoder, uint32_t expected_size, File* spare) {
  bool room = TempRoomFor(*spare, expected_size);
  if (!room && IsOpen(*spare)) {
    // The spare's own bytes count as free: it is emptied, or closed.
    if (!EmptyFile(spare)) CloseFile(spare);
    room = TempRoomFor(*spare, expected_size);
  }
  if (!room) FatalMessage(kWritingPatchedFileFailed);
  if (!IsOpen(*spare) || !SeekFile(spare, 0)) {
    CloseFile(spare);
    return CreateUnnamedFileIn(g_temp_directory, &decoder->output);
  }
  decoder->output = std::move(*spare);
  *spare = File();
  return true;
}

// A temporary file for the output; fatal message 1 when the temp directory
// is known to have no room for it, 10 when it cannot be made.
std::string CreateTempOutput(Decoder* decoder, uint32_t expected_size) {
  RequireTempRoom(expected_size);
  std::string name;
  if (!CreateTempFile(&decoder->output, &name)) FatalMessage(kOpeningTempFailed);
  return name;
}

// Writes the rest of the output, closes the source, then the output, or
// hands an unnamed output over open (its write-back started when it is to
// be installed); a failure to write the output's last bytes is a failed
// write.
void Finish(Decoder* decoder, File* unnamed_output, bool write_back) {
  const int32_t rest = static_cast<int32_t>(decoder->output_size - decoder->written);
  if (!WriteNow(&decoder->writer, decoder->pending.get(), rest)) {
    FatalMessage(kWritingPatchedFileFailed);
  }
  // An output written over an older one ends where it ends.
  if (FileSize(decoder->output) > decoder->output_size &&
      !CutFile(&decoder->output, decoder->output_size)) {
    FatalMessage(kWritingPatchedFileFailed);
  }
  // The writer's thread has ended before the windows go, so that no other
  // processor has to be told of it.
  StopOutputWriter(&decoder->writer);
  CloseOpenSource(&decoder->source);
  if (unnamed_output != nullptr && decoder->output.unnamed) {
    if (!ParkFile(&decoder->output)) FatalMessage(kWritingPatchedFileFailed);
    if (write_back) StartWriteBack(&decoder->output);
    *unnamed_output = std::move(decoder->output);
    decoder->output = File();
  } else if (!CloseFile(&decoder->output)) {
    FatalMessage(kWritingPatchedFileFailed);
  }
}

// A look ahead at a step's runs, through its control, flag and sign
// streams alone: where the decoding will read back output, and how far
// behind the output's end.
struct RunScan {
  std::array<StreamCursor, kStreamCount> streams;
  ControlReader control;
  int32_t source_size = 0;
  int64_t output_size = 0;
  RunState runs;
  int64_t reach = 0;  // reads no further back than this are always in memory
  bool far = false;   // a read goes further back
};

// Thrown where the look ahead meets streams that end too soon (through the
// fatal guard, so that nothing of it shows).
struct ScanStopped {};
void StopScan() { throw ScanStopped(); }

// Notes a read of the output at a combined position, with the output as it
// stands.
void NoteRead(RunScan* scan, int64_t position) {
  if (position >= scan->source_size &&
      scan->output_size - (position - scan->source_size) > scan->reach) {
    scan->far = true;
  }
}

// CopyRunWithTail's runs and reads, without their bytes.
void ScanCopyRun(RunScan* scan, const StepRecord& record, int32_t length) {
  StartCopyRun(&scan->control, record.tail_interval, length, &scan->runs);
  const int32_t position = scan->runs.position;
  NoteRead(scan, position);
  scan->output_size += length;
  if (scan->runs.tail_length == 0) return;
  NoteRead(scan, int64_t{position} + length);
  scan->output_size += scan->runs.tail_length;
}

// LiteralRun's chunks and reads, without their bytes.
void ScanLiteralRun(RunScan* scan, const StepRecord& record, int32_t length) {
  const int32_t chunk_size = record.chunk_size;
  const int64_t base_start = BaseBehindLastRun(scan->runs);
  for (int64_t offset = 0; offset < length;) {
    bool last;
    const int64_t chunk = LiteralChunk(length, offset, chunk_size, &last);
    if (!ReadFlagBit(&scan->control) && scan->runs.position >= scan->source_size) {
      NoteRead(scan, base_start + offset);
    }
    scan->output_size += chunk;
    if (last) return;
    offset += chunk_size;
  }
}

// Whether decoding the step reads back output further than piece_size
// bytes behind the output's end, found by reading its control, flag and
// sign streams alone. Streams that end too soon, or do not lie in the patch
// file, answer yes: the decoding will tell.
bool ReadsBackFar(const StepRecord& record, uint32_t stream_position, int32_t source_size,
                  uint32_t expected_output_size, int32_t piece_size) {
  RunScan scan;
  scan.source_size = source_size;
  scan.reach = piece_size;
  int64_t start = stream_position;
  for (int k = 0; k < kStreamCount; ++k) {
    const int64_t length = record.stream_length[k];
    if (length > INT32_MAX) return true;
    if (k == kControlStream || k == kFlagStream || k == kSignStream) {
      OpenStream(&g_container.patch_file, start, length, kStreamBufferSize, &scan.streams[k]);
    }
    start += length;
  }
  if (start > FileSize(g_container.patch_file)) return true;
  scan.control.control = &scan.streams[kControlStream];
  scan.control.flag.stream = &scan.streams[kFlagStream];
  scan.control.sign.stream = &scan.streams[kSignStream];
  scan.control.control_bytes_left = static_cast<int32_t>(record.stream_length[kControlStream]);
  scan.control.output_size_limit = ControlNumberLimit(record, source_size, expected_output_size);
  SetFatalGuard(StopScan);
  try {
    while (scan.control.control_bytes_left > 0 && !scan.far &&
           scan.output_size <= expected_output_size) {
      const int32_t value = ReadControlNumber(&scan.control);
      if (value == 0) {
        --scan.runs.tail_countdown;
      } else if (value > 0) {
        ScanCopyRun(&scan, record, value);
      } else {
        ScanLiteralRun(&scan, record, Wrap(-int64_t{value}));
      }
    }
  } catch (const ScanStopped&) {
    scan.far = true;
  }
  SetFatalGuard(nullptr);
  return scan.far;
}

// Thrown where the proof taken alongside the decoding finds that the
// source is not the version.
struct ProofRefuted {};

// The proof taken on other threads while this thread decodes the step's
// source, if any.
thread_local PendingProof* t_proof_alongside = nullptr;

// Waits for the proof taken alongside, if any; ProofRefuted when the source
// is not the version. Also the guard of every fatal message meanwhile: a
// step whose source is not the version never gets as far as a failure.
void ConfirmProofAlongside() {
  PendingProof* proof = t_proof_alongside;
  t_proof_alongside = nullptr;
  SetFatalGuard(nullptr);
  if (proof != nullptr && !FinishProof(proof)) throw ProofRefuted();
}

// While a step is decoded alongside its proof.
struct ProofAlongside {
  explicit ProofAlongside(PendingProof* proof) {
    if (proof->chunks == nullptr) return;
    t_proof_alongside = proof;
    SetFatalGuard(ConfirmProofAlongside);
  }
  ~ProofAlongside() {
    t_proof_alongside = nullptr;
    SetFatalGuard(nullptr);
  }
};

// Decodes the step from its open source into a new output, as ApplyStep
// does; the name of a temporary output goes to *output_name as soon as it
// is made. With unwritten, an unnamed output in the temp directory is only
// checksummed where the disk can set its room aside (so that it could be
// written). A proof taken alongside is confirmed before the output is
// finished.
void DecodeStep(Decoder* decoder, const StepRecord& record, uint32_t stream_position,
                uint32_t expected_output_size, RunningChecksum* output_checksum,
                const std::string& beside, File* unnamed_output, UnnamedPlace place,
                bool unwritten, std::string* output_name) {
  SetUp(decoder, record, expected_output_size, PieceSizeFor(expected_output_size));
  const bool to_install = place == UnnamedPlace::kBesideTarget;
  const bool unnamed =
      unnamed_output != nullptr &&
      (to_install ? CreateOutputBeside(decoder, beside, expected_output_size)
                  : CreateOutputInTemp(decoder, expected_output_size, unnamed_output));
  if (!unnamed) *output_name = CreateTempOutput(decoder, expected_output_size);
  // A result beside its target is made durable before it takes the
  // target's name: the disk can start on it while the rest is decoded.
  const bool write_back = unnamed && to_install;
  SetOutputWriter(&decoder->output, output_checksum, write_back, &decoder->writer);
  decoder->unwritten = decoder->writer.unwritten =
      unwritten && unnamed && !to_install &&
      ReserveFileSpace(&decoder->output, expected_output_size);
  // An unnamed output in the temp directory is dropped unseen.
  if (!unnamed || to_install) CopyPermissions(decoder->source.file, &decoder->output);
  OpenStreams(decoder, record, stream_position);
  DecodeControlStream(decoder);
  ConfirmProofAlongside();
  Finish(decoder, unnamed ? unnamed_output : nullptr, write_back);
}

// Lets the output of a step that is not finished go unseen: an unnamed
// output back to where it came from, to be written again, a named one
// deleted; the patch file back where it stood.
void DropUnfinishedOutput(Decoder* decoder, const std::string& output_name, File* unnamed_output,
                          int64_t patch_position) {
  StopOutputWriter(&decoder->writer);
  if (decoder->output.unnamed && unnamed_output != nullptr && !IsOpen(*unnamed_output)) {
    *unnamed_output = std::move(decoder->output);
    decoder->output = File();
  } else {
    CloseFile(&decoder->output);
    if (!output_name.empty()) DeleteFile(output_name);
  }
  SeekFile(&g_container.patch_file, patch_position);
}

}  // namespace

void DecodeStepInMemory(const StepRecord& record, std::span<const uint8_t> source,
                        std::span<const uint8_t> streams, uint32_t expected_output_size,
                        int32_t piece_size, size_t output_room, std::vector<uint8_t>* output) {
  auto decoder = std::make_unique<Decoder>();
  OpenSourceViewOnBytes(source.data(), static_cast<int64_t>(source.size()),
                        &decoder->source.view);
  decoder->source_size = Wrap(static_cast<int64_t>(source.size()));
  SetUp(decoder.get(), record, expected_output_size,
        std::clamp(piece_size, 1, std::max(PieceSizeFor(expected_output_size), 1)));
  SetMemoryOutputWriter(output, output_room, &decoder->writer);
  OpenStreamsInMemory(decoder.get(), record, streams);
  DecodeControlStream(decoder.get());
  const int32_t rest = static_cast<int32_t>(decoder->output_size - decoder->written);
  if (!WriteNow(&decoder->writer, decoder->pending.get(), rest)) {
    FatalMessage(kWritingPatchedFileFailed);
  }
}

bool ApplyStep(const StepRecord& record, uint32_t stream_position,
               const std::string& source_path, std::string* output_path,
               bool verify_source, bool missing_source_allowed,
               uint32_t expected_output_size, SkipRange skip,
               RunningChecksum* output_checksum, const std::string& beside,
               File* unnamed_output, UnnamedPlace place, OpenSource* opened_source) {
  auto decoder = std::make_unique<Decoder>();
  // A result that is checked and dropped is decoded while its source is
  // proven, where the proof pays to be taken on other threads: nothing of
  // it is seen until the proof is known.
  PendingProof proof;
  const bool dropped = unnamed_output != nullptr && place == UnnamedPlace::kTempDirectory;
  if (!OpenProvenSource(decoder.get(), record, source_path, opened_source, verify_source,
                        missing_source_allowed, skip,
                        verify_source && dropped ? &proof : nullptr)) {
    return false;
  }
  // Nor is a single file's written where its running checksum verifies
  // it, unless the decoding reads back a part of it that memory no longer
  // holds: then it is decoded again, written. (A tree's results are
  // written over the same file, which costs less, and among many steps
  // one that reads back far is likelier.)
  bool unwritten = dropped && !g_container.tree_mode && output_checksum != nullptr &&
                   !output_checksum->negative_skip &&
                   !ReadsBackFar(record, stream_position, decoder->source_size,
                                 expected_output_size, PieceSizeFor(expected_output_size));
  std::optional<RunningChecksum> checksum_at_start;
  if (unwritten) checksum_at_start = *output_checksum;
  const int64_t patch_position = FilePosition(g_container.patch_file);
  std::string output_name;
  for (;;) {
    try {
      ProofAlongside scope(&proof);
      DecodeStep(decoder.get(), record, stream_position, expected_output_size, output_checksum,
                 beside, unnamed_output, place, unwritten, &output_name);
      break;
    } catch (const ProofRefuted&) {
      DropUnfinishedOutput(decoder.get(), output_name, unnamed_output, patch_position);
      return false;
    } catch (const OutputNotKept&) {
      DropUnfinishedOutput(decoder.get(), output_name, unnamed_output, patch_position);
      // The proof reads the source where it is: it is known before the
      // source moves to the decoder that starts again.
      if (proof.chunks != nullptr && !FinishProof(&proof)) return false;
      *output_checksum = *checksum_at_start;
      auto fresh = std::make_unique<Decoder>();
      MoveOpenSource(&decoder->source, &fresh->source);
      fresh->source_size = decoder->source_size;
      decoder = std::move(fresh);
      unwritten = false;
    }
  }
  *output_path = output_name;
  return true;
}

}  // namespace trelvan
