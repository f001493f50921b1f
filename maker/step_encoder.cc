/*
 * Turns a step plan into the decoder's streams while tracking what the decoder will know, and
 * checks each run against source and target as it goes. EncodeStepPlan walks the runs in output
 * order and passes copies to EncodeCopy and literals to EncodeLiteral. Both share one
 * DecoderState, whose last copy run sets the relative position of the next copy and the base of
 * the tails and added chunks that follow. Control numbers go through WriteControlNumber, which
 * adds sign and width bits sized by the output limit, so every write must follow the decoder's
 * read order.
 */
#include "maker/step_encoder.h"

#include <algorithm>
#include <cstring>

#include "maker/byte_model.h"

namespace trelvan {

namespace {

// A copy from the output is accepted only when written minus its start is at least min(length,
// kCopyPiece), so each piece is already written when the decoder copies it.
constexpr int32_t kCopyPiece = 1000;  // the decoder copies in pieces of this size

// What the decoder knows while it works through a step.
struct DecoderState {
  int64_t written = 0;  // output bytes so far
  // Position and length of the last copy run: the next copy's position is coded relative to their
  // end, and tails and added chunks take their base from there.
  int64_t run_position = 0;
  int64_t run_length = 0;
  int tail_length = 0;
  // Copies left before a new tail length is read; at 0 the next copy writes one.
  uint16_t countdown = 0;
};

// The byte at a combined position; the caller has checked that it exists.
uint8_t CombinedByte(std::span<const uint8_t> source, std::span<const uint8_t> target,
                     int64_t position) {
  int64_t source_size = static_cast<int64_t>(source.size());
  return position < source_size ? source[position] : target[position - source_size];
}

// True when count base bytes at position can be read by the decoder: from
// the source when chooser (the run position) lies in it, else from the
// output written so far.
bool BaseReadable(int64_t chooser, int64_t position, int64_t count, int64_t source_size,
                  int64_t written) {
  // Example with a 10-byte source: chooser 8, position 10 and count 2 fail, because a base chosen
  // by a source position must lie wholly in the source.
  if (chooser < source_size) return position >= 0 && position + count <= source_size;
  return position - source_size >= 0 && position - source_size + count <= written;
}

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

bool EncodeCopy(std::span<const uint8_t> source, std::span<const uint8_t> target,
                const StepParams& params, const PlannedRun& run, Copies copies,
                DecoderState* state, StreamWriter* writer, std::string* error) {
  int64_t source_size = static_cast<int64_t>(source.size());
  int64_t target_size = static_cast<int64_t>(target.size());
  int64_t p = run.position;
  int64_t v = run.length;
  if (!WriteControlNumber(writer, v) ||
      !WriteControlNumber(writer, p - (state->run_position + state->run_length))) {
    return Fail(error, "copy run number does not fit the output size limit");
  }
  // An interval of 0 sets countdown to 0, which the decrement below wraps to 65535, so one tail
  // length serves 65536 copies or zero runs.
  if (state->countdown == 0) {
    writer->streams->stream[kControlStream].push_back(run.tail_length);
    state->tail_length = run.tail_length;
    state->countdown = params.tail_interval;
  } else if (run.tail_length != state->tail_length) {
    return Fail(error, "copy run tail differs from the tail length in force");
  }
  state->countdown = static_cast<uint16_t>(state->countdown - 1);
  if (state->written + v > target_size) return Fail(error, "copy run beyond the target's end");
  if (p < source_size) {
    if (p < 0 || p + v > source_size) return Fail(error, "copy run leaves the source");
  } else if (p - source_size < 0 ||
             state->written - (p - source_size) < std::min<int64_t>(v, kCopyPiece)) {
    return Fail(error, "copy run reads output not yet written");
  }
  // With Copies::kTrusted only the byte comparison is skipped; the range checks above still run.
  bool same = copies == Copies::kTrusted ||
              (p < source_size
                  ? std::memcmp(source.data() + p, target.data() + state->written, v) == 0
                  : std::equal(target.begin() + (p - source_size),
                               target.begin() + (p - source_size + v),
                               target.begin() + state->written));
  if (!same) return Fail(error, "copy run does not reproduce the target");
  state->written += v;
  state->run_position = p;
  state->run_length = v;
  // The tail's base starts at p + v, with the copy's own position as chooser. written is already
  // advanced, so a tail after an output copy may use bytes that copy just wrote.
  int64_t tail = state->tail_length;
  if (tail == 0) return true;
  if (!BaseReadable(p, p + v, tail, source_size, state->written)) {
    return Fail(error, "tail base bytes cannot be read");
  }
  if (state->written + tail > target_size) return Fail(error, "tail beyond the target's end");
  std::vector<uint8_t>& diff = writer->streams->stream[kDiffStream];
  for (int64_t j = 0; j < tail; ++j) {
    uint8_t wanted = target[state->written + j];
    uint8_t base = CombinedByte(source, target, p + v + j);
    // Example: wanted 'H' over base 'G' stores 1; with plain_tails, 'H' itself is stored.
    diff.push_back(params.plain_tails ? wanted : static_cast<uint8_t>(wanted - base));
  }
  state->written += tail;
  return true;
}

// Weighs literal bytes in place of keeping them.
struct LiteralWeigher {
  ByteModel model;
  int64_t cost = 0;
};

bool EncodeLiteral(std::span<const uint8_t> source, std::span<const uint8_t> target,
                   const StepPlan& plan, const PlannedRun& run, LiteralWeigher* weigher,
                   DecoderState* state, StreamWriter* writer, std::string* error) {
  int64_t source_size = static_cast<int64_t>(source.size());
  int32_t n = run.length;
  uint8_t chunk_size = plan.params.chunk_size;
  if (chunk_size == 0) return Fail(error, "literal run with chunk size 0");
  // A literal is coded as its negated length, which tells it apart from copy lengths (positive)
  // and zero runs.
  if (!WriteControlNumber(writer, -static_cast<int64_t>(n))) {
    return Fail(error, "literal run length does not fit the output size limit");
  }
  if (state->written + n > static_cast<int64_t>(target.size())) {
    return Fail(error, "literal run beyond the target's end");
  }
  int32_t chunks = ChunkCount(n, chunk_size);
  if (run.first_chunk < 0 ||
      static_cast<size_t>(run.first_chunk) + chunks > plan.chunk_plain.size()) {
    return Fail(error, "literal run without chunk modes");
  }
  std::vector<uint8_t>& literal = writer->streams->stream[kLiteralStream];
  int64_t offset = 0;
  for (int32_t k = 0; k < chunks; ++k) {
    int32_t c = ChunkLength(n, chunk_size, k);
    bool plain = plan.chunk_plain[run.first_chunk + k] != 0;
    // The base continues from the end of the last copy's tail and steps chunk_size per chunk, so a
    // longer last chunk starts at (count - 1) * chunk_size. Before any copy the state is zero and
    // the base starts at combined position 0.
    int64_t base = state->run_position + state->run_length + state->tail_length + offset;
    if (!plain && !BaseReadable(state->run_position, base, c, source_size, state->written)) {
      return Fail(error, "added chunk base bytes cannot be read");
    }
    const uint8_t* wanted = target.data() + state->written;
    size_t at = literal.size();
    literal.resize(at + c);
    uint8_t* out = literal.data() + at;
    if (plain) {
      std::memcpy(out, wanted, c);
    } else {
      // A readable base lies wholly in the source or wholly in the output.
      const uint8_t* from = base < source_size ? source.data() + base : target.data() + (base - source_size);
      for (int32_t j = 0; j < c; ++j) out[j] = static_cast<uint8_t>(wanted[j] - from[j]);
    }
    // When weighing, the chunk is costed by the model and then cut off again, so the literal
    // stream never holds more than one chunk.
    if (weigher != nullptr) {
      weigher->cost += ModelCost(&weigher->model, out, c);
      literal.resize(at);
    }
    // The chunk's mode bit (1 plain, 0 added) goes to the flag stream in chunk order.
    WriteFlagBit(writer, plain);
    state->written += c;
    offset += chunk_size;
  }
  return true;
}

}  // namespace

int32_t StepOutputLimit(uint32_t source_size, uint32_t output_size, bool sum_limit) {
  int32_t s = static_cast<int32_t>(source_size);
  int32_t n = static_cast<int32_t>(output_size);
  if (sum_limit) return static_cast<int32_t>(source_size + output_size);
  // Without the sum flag the limit is the larger size; for example, source 10 and output 7 give
  // 10.
  return s < n ? n : s;
}

// A limit up to 255 allows one-byte magnitudes, up to 65535 two, up to 16777215 three, and beyond
// that four, capped at the largest int32.
int64_t LargestControlNumber(int32_t limit) {
  if (limit <= 255) return 0xFF;
  if (limit <= 65535) return 0xFFFF;
  if (limit <= 16777215) return 0xFFFFFF;
  return 0x7FFFFFFF;
}

int32_t ChunkCount(int32_t length, uint8_t chunk_size) {
  if (length <= 0) return 0;
  // Lengths below chunk_size form one short chunk. Otherwise the count rounds down and the last
  // chunk takes the remainder: 8368 bytes at size 20 give 418 chunks, the last 28 bytes long.
  if (length < chunk_size) return 1;
  return length / chunk_size;
}

int32_t ChunkLength(int32_t length, uint8_t chunk_size, int32_t k) {
  int32_t count = ChunkCount(length, chunk_size);
  if (count == 1) return length;
  return k + 1 < count ? chunk_size : length - chunk_size * (count - 1);
}

void WriteFlagBit(StreamWriter* writer, bool bit) {
  std::vector<uint8_t>& flags = writer->streams->stream[kFlagStream];
  // Bits fill each byte from bit 0 upward, and a new zero byte starts once the previous one holds
  // eight bits.
  if (writer->flag_bits == 0) flags.push_back(0);
  if (bit) flags.back() = static_cast<uint8_t>(flags.back() | (1 << writer->flag_bits));
  writer->flag_bits = (writer->flag_bits + 1) % 8;
}

void WriteSignBit(StreamWriter* writer, bool bit) {
  std::vector<uint8_t>& signs = writer->streams->stream[kSignStream];
  if (writer->sign_bits == 0) signs.push_back(0);
  if (bit) signs.back() = static_cast<uint8_t>(signs.back() | (1 << writer->sign_bits));
  writer->sign_bits = (writer->sign_bits + 1) % 8;
}

bool WriteControlNumber(StreamWriter* writer, int64_t value) {
  int64_t magnitude = value < 0 ? -value : value;
  // The check comes before any write, so a refused number leaves every stream untouched.
  if (magnitude > LargestControlNumber(writer->limit)) return false;
  int bytes = magnitude > 0xFFFFFF ? 4 : magnitude > 0xFFFF ? 3 : magnitude > 0xFF ? 2 : 1;
  std::vector<uint8_t>& control = writer->streams->stream[kControlStream];
  // Per stream, the order is: a sign bit for the value, the big-endian magnitude in control, then
  // width bits only where the limit allows wider numbers. Example with limit 125104 and -258:
  // control gets 01 02, the sign stream gets 1 then 1 (two bytes or more), and the flag stream
  // gets 0 (not three bytes).
  WriteSignBit(writer, value < 0);
  for (int i = bytes - 1; i >= 0; --i) control.push_back(static_cast<uint8_t>(magnitude >> (8 * i)));
  if (writer->limit > 255) WriteSignBit(writer, bytes >= 2);
  if (bytes >= 2 && writer->limit > 65535) WriteFlagBit(writer, bytes >= 3);
  if (bytes >= 3 && writer->limit > 16777215) WriteFlagBit(writer, bytes >= 4);
  return true;
}

bool EncodeStepPlan(std::span<const uint8_t> source, std::span<const uint8_t> target,
                const StepPlan& plan, StepStreams* streams, std::string* error,
                int64_t* literal_cost, Copies copies) {
  // The streams are cleared and the writer's bit counters start at 0, so a reused StepStreams
  // holds only this plan's bits.
  for (std::vector<uint8_t>& stream : streams->stream) stream.clear();
  StreamWriter writer;
  writer.streams = streams;
  writer.limit = StepOutputLimit(static_cast<uint32_t>(source.size()),
                                 static_cast<uint32_t>(target.size()), plan.params.sum_limit);
  DecoderState state;
  LiteralWeigher weigher;
  for (const PlannedRun& run : plan.runs) {
    bool ok = true;
    switch (run.kind) {
      case RunKind::kCopy:
        // A zero length would code the number 0, which the decoder reads as a zero run.
        if (run.length <= 0) return Fail(error, "copy run without bytes");
        ok = EncodeCopy(source, target, plan.params, run, copies, &state, &writer, error);
        break;
      case RunKind::kLiteral:
        if (run.length <= 0) return Fail(error, "literal run without bytes");
        ok = EncodeLiteral(source, target, plan, run, literal_cost != nullptr ? &weigher : nullptr, &state,
                           &writer, error);
        break;
      case RunKind::kZero:
        ok = WriteControlNumber(&writer, 0);
        // A zero run writes the number 0 and counts the tail countdown down like a copy, but reads
        // no tail.
        state.countdown = static_cast<uint16_t>(state.countdown - 1);
        break;
    }
    if (!ok) return false;
  }
  // Runs that stop short of the target fail here; runs that pass its end fail inside the run
  // encoders.
  if (state.written != static_cast<int64_t>(target.size())) {
    return Fail(error, "runs do not cover the target");
  }
  if (literal_cost != nullptr) *literal_cost = weigher.cost;
  return true;
}

int64_t StreamBytes(const StepStreams& streams) {
  int64_t total = 0;
  for (std::span<const uint8_t> stream : streams.stream) total += static_cast<int64_t>(stream.size());
  return total;
}

}  // namespace trelvan
