/*
 * Replays a step's streams the way the applier decodes them, either keeping the whole output or
 * comparing each appended piece with the target and keeping nothing. Decode reads signed numbers,
 * whose bytes come from the control stream and whose sign and continuation bits come from the sign
 * and flag streams. A positive number starts a copy run, followed by a position delta and
 * sometimes a tail; a negative one starts a literal run cut into chunks; zero only steps the tail
 * countdown. Source bytes inside a changed range are read complemented, so a step that reads any
 * of them cannot match the target.
 */
#include "maker/step_replay.h"

#include <algorithm>
#include <cstring>

namespace trelvan {

namespace {

// Read position in one stream; byte is the one being read bit by bit, low bit first, and a new
// byte is taken whenever bit_index wraps back to 0.
struct StreamCursor {
  const std::vector<uint8_t>* bytes = nullptr;
  size_t next = 0;
  uint8_t byte = 0;
  int bit_index = 0;
};

// The output written so far: kept whole, or only compared with the bytes it
// must equal, which then stand in for it (the two are the same up to the
// first difference, and that ends the replay).
class ReplayOutput {
 public:
  // With kept null, the expected span stands in for the output, so it must outlive this object.
  ReplayOutput(std::vector<uint8_t>* kept, const std::span<const uint8_t>* expected)
      : kept_(kept), expected_(expected) {}

  int64_t size() const { return size_; }
  // In compare mode the target serves as the output's bytes, which holds because every Append up
  // to size_ matched it.
  const uint8_t* data() const { return kept_ != nullptr ? kept_->data() : expected_->data(); }

  // Adds count bytes; false when they differ from the expected ones.
  bool Append(const uint8_t* bytes, int64_t count) {
    if (kept_ != nullptr) {
      kept_->insert(kept_->end(), bytes, bytes + count);
    } else if (size_ + count > static_cast<int64_t>(expected_->size()) ||
               std::memcmp(expected_->data() + size_, bytes, count) != 0) {
      return false;
    }
    size_ += count;
    return true;
  }

 private:
  std::vector<uint8_t>* kept_;
  const std::span<const uint8_t>* expected_;
  int64_t size_ = 0;
};

constexpr char kDiffers[] = "replayed step differs from the target";

struct Replay {
  const std::span<const uint8_t>* source = nullptr;
  Unread changed;
  // Reused by SourceBytes; a pointer into it stays valid only until the next call.
  std::vector<uint8_t> changed_bytes;  // source bytes read where they meet changed
  ReplayOutput* output = nullptr;
  StreamCursor stream[kStreamCount];
  // Control bytes not yet taken; the decode loop runs while this is positive.
  int64_t control_left = 0;
  // Largest value the step may code; it decides how many extra bytes a number may take.
  int32_t limit = 0;
  std::string error;
};

bool Fail(Replay* replay, const std::string& text) {
  replay->error = text;
  return false;
}

bool TakeBytes(StreamCursor* cursor, size_t count, const uint8_t** bytes) {
  // Written as a subtraction so that next + count cannot overflow.
  if (cursor->bytes->size() - cursor->next < count) return false;
  *bytes = cursor->bytes->data() + cursor->next;
  cursor->next += count;
  return true;
}

bool TakeBit(StreamCursor* cursor, bool* bit) {
  if (cursor->bit_index == 0) {
    const uint8_t* byte = nullptr;
    if (!TakeBytes(cursor, 1, &byte)) return false;
    cursor->byte = *byte;
  }
  *bit = (cursor->byte >> cursor->bit_index) & 1;
  cursor->bit_index = (cursor->bit_index + 1) % 8;
  return true;
}

bool TakeControlByte(Replay* replay, uint8_t* byte) {
  const uint8_t* taken = nullptr;
  if (!TakeBytes(&replay->stream[kControlStream], 1, &taken)) return false;
  --replay->control_left;
  *byte = *taken;
  return true;
}

// Example with limit 70000: a magnitude of 300 is sign bit, byte 1, more bit 1 (sign stream), byte
// 44 giving 256 + 44, then more bit 0 (flag stream); with limit 255 no more bits are read and one
// byte is the whole magnitude.
bool TakeNumber(Replay* replay, int32_t* value) {
  bool negative = false;
  bool more = false;
  uint8_t byte = 0;
  if (!TakeBit(&replay->stream[kSignStream], &negative)) return Fail(replay, "sign stream ends");
  if (!TakeControlByte(replay, &byte)) return Fail(replay, "control stream ends in a number");
  uint32_t magnitude = byte;
  const int32_t thresholds[3] = {255, 65535, 16777215};
  for (int extra = 0; extra < 3; ++extra) {
    if (replay->limit <= thresholds[extra]) break;
    StreamCursor* bits = extra == 0 ? &replay->stream[kSignStream] : &replay->stream[kFlagStream];
    if (!TakeBit(bits, &more)) return Fail(replay, "bit stream ends in a number");
    if (!more) break;
    if (!TakeControlByte(replay, &byte)) return Fail(replay, "control stream ends in a number");
    magnitude = (magnitude << 8) | byte;
  }
  *value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

// Complements the bytes of a copy of source[at, at + count) that lie in
// the changed range.
void ChangeBytes(const Unread& changed, int64_t at, int64_t count, uint8_t* bytes) {
  if (!changed.Meets(at, at + count)) return;
  for (int64_t i = std::max(at, changed.start); i < std::min(at + count, changed.end); ++i) {
    bytes[i - at] = static_cast<uint8_t>(~bytes[i - at]);
  }
}

// The count source bytes at at, as the replay reads them.
const uint8_t* SourceBytes(Replay* replay, int64_t at, int64_t count) {
  // Returns the source itself unless the range meets changed; otherwise it returns a complemented
  // copy.
  const uint8_t* bytes = replay->source->data() + at;
  if (!replay->changed.Meets(at, at + count)) return bytes;
  replay->changed_bytes.assign(bytes, bytes + count);
  ChangeBytes(replay->changed, at, count, replay->changed_bytes.data());
  return replay->changed_bytes.data();
}

// Reads count base bytes at a combined position, from the file that chooser
// selects, the way the decoder reads tails and added chunks.
bool ReadBase(const Replay& replay, int64_t chooser, int64_t position, int64_t count,
              std::vector<uint8_t>* base) {
  // chooser picks the file and position is the combined offset read from. A tail base is chosen by
  // its run's start but read just after the run, so it cannot run on from the source into the
  // output: with source size 100, a run at 90 of length 5 and an 8-byte tail, the read ends at 103
  // and fails.
  int64_t source_size = static_cast<int64_t>(replay.source->size());
  bool from_source = chooser < source_size;
  const uint8_t* file = from_source ? replay.source->data() : replay.output->data();
  int64_t file_size = from_source ? source_size : replay.output->size();
  int64_t at = from_source ? position : position - source_size;
  if (at < 0 || at + count > file_size) return false;
  base->assign(file + at, file + at + count);
  if (from_source) ChangeBytes(replay.changed, at, count, base->data());
  return true;
}

// A run below the source size is read in one go; beyond it, bytes come from the output written so
// far.
bool CopyRun(Replay* replay, int64_t position, int64_t count) {
  int64_t source_size = static_cast<int64_t>(replay->source->size());
  ReplayOutput& output = *replay->output;
  if (position < source_size) {
    if (position < 0 || position + count > source_size) return Fail(replay, "copy run cannot be read");
    return output.Append(SourceBytes(replay, position, count), count) || Fail(replay, kDiffers);
  }
  for (int64_t done = 0; done < count;) {
    // Each piece of at most 1000 bytes must already be written, so later pieces may read bytes
    // that earlier pieces appended; the piece is copied out first because appending to the kept
    // vector can move its storage.
    int64_t piece = std::min<int64_t>(1000, count - done);
    int64_t at = position - source_size + done;
    if (at + piece > output.size()) return Fail(replay, "copy run cannot be read");
    std::vector<uint8_t> bytes(output.data() + at, output.data() + at + piece);
    if (!output.Append(bytes.data(), piece)) return Fail(replay, kDiffers);
    done += piece;
  }
  return true;
}

// Decodes the streams into output; false, with *error set, where the
// applier would stop with an error or the output differs from what it must
// equal.
bool Decode(std::span<const uint8_t> source, const Unread& changed, const StepParams& params,
            const StepStreams& streams, uint32_t output_size, ReplayOutput* output,
            std::string* error) {
  Replay replay;
  replay.source = &source;
  replay.changed = changed;
  replay.output = output;
  for (int k = 0; k < kStreamCount; ++k) replay.stream[k].bytes = &streams.stream[k];
  replay.control_left = static_cast<int64_t>(streams.stream[kControlStream].size());
  // The limit depends on both sizes and on sum_limit, so it must match the one the encoder used.
  replay.limit = StepOutputLimit(static_cast<uint32_t>(source.size()), output_size, params.sum_limit);
  bool ok = true;
  int64_t run_position = 0;
  int64_t run_length = 0;
  int tail_length = 0;
  uint16_t countdown = 0;
  std::vector<uint8_t> base;
  std::vector<uint8_t> added;
  const uint8_t* bytes = nullptr;
  while (ok && replay.control_left > 0) {
    int32_t value = 0;
    if (!TakeNumber(&replay, &value)) break;
    if (value == 0) {
      countdown = static_cast<uint16_t>(countdown - 1);
    } else if (value > 0) {
      int32_t delta = 0;
      if (!TakeNumber(&replay, &delta)) break;
      // Wrapping 32-bit sum from the end of the previous copy run: a previous run at 100 of length
      // 20 with delta -30 gives position 90.
      int64_t position = static_cast<int32_t>(static_cast<uint32_t>(run_position + run_length) +
                                              static_cast<uint32_t>(delta));
      // A tail length is read when the countdown reaches 0, and it holds for this run and the
      // tail_interval - 1 runs after it.
      if (countdown == 0) {
        uint8_t tail = 0;
        if (!TakeControlByte(&replay, &tail)) { ok = Fail(&replay, "control stream ends in a tail length"); break; }
        tail_length = tail;
        countdown = params.tail_interval;
      }
      countdown = static_cast<uint16_t>(countdown - 1);
      run_length = value;
      run_position = position;
      if (!CopyRun(&replay, position, value)) { ok = false; break; }
      if (tail_length == 0) continue;
      if (!ReadBase(replay, position, position + value, tail_length, &base)) {
        ok = Fail(&replay, "tail base cannot be read");
        break;
      }
      if (!TakeBytes(&replay.stream[kDiffStream], tail_length, &bytes)) { ok = Fail(&replay, "diff stream ends"); break; }
      added.resize(tail_length);
      for (int j = 0; j < tail_length; ++j) {
        added[j] = params.plain_tails ? bytes[j] : static_cast<uint8_t>(base[j] + bytes[j]);
      }
      if (!output->Append(added.data(), tail_length)) { ok = Fail(&replay, kDiffers); break; }
    } else {
      int64_t n = -static_cast<int64_t>(value);
      // Chunks have chunk_size bytes, except that when fewer than two chunks remain the rest
      // becomes one chunk. With size 100 and a run of 250, the chunks are 100 and then 150; with a
      // run of 50, a single chunk of 50.
      int64_t c_size = params.chunk_size;
      if (c_size == 0) { ok = Fail(&replay, "literal run with chunk size 0"); break; }
      for (int64_t i = 0; ok && i < n;) {
        int64_t r = n - i;
        int64_t c = std::min(c_size, r);
        bool whole_rest = c_size <= r && r < 2 * c_size;
        if (whole_rest) c = r;
        bool plain = false;
        if (!TakeBytes(&replay.stream[kLiteralStream], c, &bytes)) { ok = Fail(&replay, "literal stream ends"); break; }
        if (!TakeBit(&replay.stream[kFlagStream], &plain)) { ok = Fail(&replay, "flag stream ends"); break; }
        // An added chunk's base continues after the previous copy run and its tail, shifted by i,
        // in the file chosen by that run's position.
        if (!plain && !ReadBase(replay, run_position, run_position + run_length + tail_length + i, c, &base)) {
          ok = Fail(&replay, "added chunk base cannot be read");
          break;
        }
        added.resize(c);
        for (int64_t j = 0; j < c; ++j) {
          added[j] = plain ? bytes[j] : static_cast<uint8_t>(base[j] + bytes[j]);
        }
        if (!output->Append(added.data(), c)) { ok = Fail(&replay, kDiffers); break; }
        if (whole_rest) break;
        i += c_size;
      }
    }
  }
  // Stopping with control bytes left and no message set is reported as an early end.
  if (replay.error.empty() && replay.control_left > 0) replay.error = "control stream ends early";
  if (!replay.error.empty()) {
    *error = replay.error;
    return false;
  }
  return true;
}

}  // namespace

bool ReplayStep(std::span<const uint8_t> source, const StepParams& params,
                const StepStreams& streams, uint32_t output_size, std::vector<uint8_t>* output,
                std::string* error) {
  // Starts from empty; changed is left empty, so the source is read as it is.
  output->clear();
  // Room for the whole output at once: a growing buffer would need up to
  // twice its size while it moves.
  output->reserve(output_size);
  ReplayOutput kept(output, nullptr);
  return Decode(source, Unread{}, params, streams, output_size, &kept, error);
}

bool ReplayRebuilds(std::span<const uint8_t> source, const StepParams& params,
                    const StepStreams& streams, std::span<const uint8_t> target,
                    std::string* error, Unread changed) {
  ReplayOutput compared(nullptr, &target);
  if (!Decode(source, changed, params, streams, static_cast<uint32_t>(target.size()), &compared,
              error)) {
    return false;
  }
  // Decode stops when the control stream ends, so an output shorter than the target passes it;
  // only this size check catches that case.
  if (compared.size() != static_cast<int64_t>(target.size())) {
    *error = kDiffers;
    return false;
  }
  return true;
}

}  // namespace trelvan
