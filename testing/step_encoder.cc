/*
 * Builds test steps in two ways from the same operations. EncodeStep writes each operation's
 * numbers, tail bytes and literal chunks into the streams and fills the record. ApplyOperations
 * computes in memory the output those operations should decode to. Both use TailSchedule and
 * ChunkLengths, so tail lengths and chunk boundaries agree for the same parameters.
 */
#include "testing/step_encoder.h"

#include <algorithm>

namespace trelvan {
namespace {

// Packs bits least significant first, opening a new zero byte in the stream for the first bit and
// whenever the previous byte is full.
struct BitWriter {
  Bytes* bytes;
  int bit_index = 0;

  void Put(bool bit) {
    if (bit_index == 0) bytes->push_back(0);
    if (bit) bytes->back() = static_cast<uint8_t>(bytes->back() | (1 << bit_index));
    bit_index = (bit_index + 1) & 7;
  }
};

// The tail length in force and when it is refreshed, kept alike by the
// encoder and the model.
struct TailSchedule {
  const StepParameters& parameters;
  // Copies left until the next refresh; starting at 0 makes the first copy read a tail length.
  uint16_t countdown = 0;
  uint8_t length = 0;
  size_t refreshes = 0;

  // Zero operations count against the interval too, so a zero between copies brings the next
  // refresh one copy closer.
  void CountZero() { --countdown; }

  // Called for every copy run; true when this run reads a new tail length.
  bool CountCopy() {
    bool refresh = countdown == 0;
    if (refresh) {
      // With interval 3 and no zeros, refreshes come at copies 1, 4 and 7, and take entries 0, 1
      // and 2 of tail_lengths.
      length = refreshes < parameters.tail_lengths.size() ? parameters.tail_lengths[refreshes] : 0;
      ++refreshes;
      countdown = parameters.tail_interval;
    }
    --countdown;
    return refresh;
  }
};

// The chunk lengths of a literal run of n bytes with chunk size c.
std::vector<int32_t> ChunkLengths(int32_t n, int32_t c) {
  std::vector<int32_t> lengths;
  for (int32_t i = 0; i < n && c > 0;) {
    int32_t r = n - i;
    // A remainder of at least one chunk but under two goes whole, so no chunk is shorter than c
    // unless the whole run is. With c 20: n 50 gives 20 then 30, n 15 gives 15, and n 40 gives 20,
    // 20. A zero c gives no chunks.
    if (r >= c && r < 2 * c) {
      lengths.push_back(r);
      break;
    }
    lengths.push_back(std::min(c, r));
    i += c;
  }
  return lengths;
}

bool ChunkIsPlain(const StepOperation& operation, size_t chunk) {
  return chunk >= operation.plain_chunks.size() || operation.plain_chunks[chunk];
}

uint8_t TailDiffByte(const StepOperation& operation, int i) {
  return static_cast<size_t>(i) < operation.bytes.size() ? operation.bytes[i] : 0;
}

struct Encoder {
  EncodedStep step;
  BitWriter flag{&step.streams[kFlagStream]};
  BitWriter sign{&step.streams[kSignStream]};
  int32_t limit;

  void PutControlByte(uint32_t value) {
    step.streams[kControlStream].push_back(static_cast<uint8_t>(value));
  }

  void PutNumber(int32_t value, bool negative) {
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    int bytes = magnitude > 0xFFFFFF ? 4 : magnitude > 0xFFFF ? 3 : magnitude > 0xFF ? 2 : 1;
    // The widest coding the limit allows; bytes is capped to it, which drops the high bytes of a
    // number that is too wide.
    int allowed = limit > 16777215 ? 4 : limit > 65535 ? 3 : limit > 255 ? 2 : 1;
    bytes = std::min(bytes, allowed);
    sign.Put(negative || value < 0);
    // The second sign-stream bit says more than one byte, then flag bits say more than two and
    // more than three, each written only if the limit allows that width. With limit 1000 (2
    // bytes), 300 writes sign bits 0, 1 and control bytes 0x01, 0x2C, while 70000 is cut to 0x11,
    // 0x70.
    if (allowed > 1) sign.Put(bytes > 1);
    if (bytes > 1 && allowed > 2) flag.Put(bytes > 2);
    if (bytes > 2 && allowed > 3) flag.Put(bytes > 3);
    for (int i = bytes - 1; i >= 0; --i) PutControlByte(magnitude >> (8 * i));
  }
};

}  // namespace

StepOperation Copy(int32_t position_delta, int32_t length, Bytes tail) {
  StepOperation operation;
  operation.kind = StepOperation::Kind::kCopy;
  operation.position_delta = position_delta;
  operation.length = length;
  operation.bytes = std::move(tail);
  return operation;
}

StepOperation Literal(Bytes bytes, std::vector<bool> plain_chunks) {
  StepOperation operation;
  operation.kind = StepOperation::Kind::kLiteral;
  operation.length = static_cast<int32_t>(bytes.size());
  operation.bytes = std::move(bytes);
  operation.plain_chunks = std::move(plain_chunks);
  return operation;
}

StepOperation Zero(bool negative) {
  StepOperation operation;
  operation.negative = negative;
  return operation;
}

int32_t OutputSizeLimit(int32_t source_size, int32_t expected_size, bool sum_limit) {
  if (sum_limit) {
    // Summed unsigned, so a sum past the int32 range wraps modulo 2^32 instead of overflowing.
    return static_cast<int32_t>(static_cast<uint32_t>(source_size) + static_cast<uint32_t>(expected_size));
  }
  return std::max(source_size, expected_size);
}

EncodedStep EncodeStep(const StepParameters& parameters,
                       const std::vector<StepOperation>& operations) {
  Encoder encoder;
  encoder.limit = parameters.output_size_limit;
  TailSchedule tails{parameters};
  for (const StepOperation& operation : operations) {
    switch (operation.kind) {
      case StepOperation::Kind::kZero:
        encoder.PutNumber(0, operation.negative);
        tails.CountZero();
        break;
      case StepOperation::Kind::kCopy:
        encoder.PutNumber(operation.length, false);
        encoder.PutNumber(operation.position_delta, false);
        // The tail length goes to the control stream only at refreshes, but every copy gets that
        // many diff bytes, padded with 0.
        if (tails.CountCopy()) encoder.PutControlByte(tails.length);
        for (int i = 0; i < tails.length; ++i) {
          encoder.step.streams[kDiffStream].push_back(TailDiffByte(operation, i));
        }
        break;
      case StepOperation::Kind::kLiteral: {
        // Literals are the negative numbers: the run length negated, with the sign bit set even
        // for an empty run.
        encoder.PutNumber(-operation.length, true);
        size_t chunk = 0;
        auto next = operation.bytes.begin();
        for (int32_t length : ChunkLengths(operation.length, parameters.chunk_size)) {
          Bytes& literal = encoder.step.streams[kLiteralStream];
          literal.insert(literal.end(), next, next + length);
          next += length;
          encoder.flag.Put(ChunkIsPlain(operation, chunk++));
        }
        break;
      }
    }
  }
  StepRecord& record = encoder.step.record;
  for (int k = 0; k < kStreamCount; ++k) {
    record.stream_length[k] = static_cast<uint32_t>(encoder.step.streams[k].size());
  }
  record.tail_interval = parameters.tail_interval;
  record.flags = static_cast<uint8_t>((parameters.sum_limit ? kStepSumLimit : 0) |
                                      (parameters.plain_tails ? kStepPlainTails : 0));
  record.chunk_size = parameters.chunk_size;
  return encoder.step;
}

namespace {

// The combined position space over the source and the output so far, read
// the way the decoder's pieces read it.
struct Model {
  const Bytes& source;
  Bytes* output;

  int32_t source_size() const { return static_cast<int32_t>(source.size()); }

  // count bytes at position of the file that `in_source` names; false when
  // any of them lies outside it.
  bool Read(bool in_source, int64_t position, int32_t count, Bytes* bytes) const {
    const Bytes& file = in_source ? source : *output;
    // Positions below the source size are in the source; the rest are in the output, shifted down
    // by the source size.
    int64_t start = in_source ? position : position - source_size();
    if (start < 0 || start + count > static_cast<int64_t>(file.size())) return false;
    bytes->assign(file.begin() + start, file.begin() + start + count);
    return true;
  }

  // Copies from the output go in pieces of at most 1000 bytes, each read
  // whole before it is appended.
  bool CopyRun(int32_t position, int32_t count) const {
    // The file is chosen from the start alone, so a run cannot cross from source into output.
    // Because each piece is read whole, a run from the output can reach bytes its own earlier
    // pieces appended, but not bytes inside the piece being read.
    bool in_source = position < source_size();
    Bytes piece;
    for (int32_t done = 0; done < count;) {
      int32_t length = std::min(count - done, 1000);
      if (!Read(in_source, static_cast<int64_t>(position) + done, length, &piece)) return false;
      output->insert(output->end(), piece.begin(), piece.end());
      done += length;
    }
    return true;
  }
};

int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

bool ApplyOperations(const Bytes& source, const StepParameters& parameters,
                     const std::vector<StepOperation>& operations, Bytes* output) {
  output->clear();
  Model model{source, output};
  TailSchedule tails{parameters};
  int32_t run_position = 0;
  int32_t run_length = 0;
  Bytes base;
  for (const StepOperation& operation : operations) {
    switch (operation.kind) {
      case StepOperation::Kind::kZero:
        tails.CountZero();
        break;
      case StepOperation::Kind::kCopy: {
        // The start is the previous copy's start plus its length, not counting its tail, plus the
        // delta, wrapped to 32 bits.
        int32_t position = Wrap(int64_t{run_position} + run_length + operation.position_delta);
        tails.CountCopy();
        run_position = position;
        run_length = operation.length;
        if (!model.CopyRun(position, operation.length)) return false;
        if (tails.length == 0) break;
        bool in_source = position < model.source_size();
        // The tail's base bytes follow the copied bytes in the same file. With plain_tails the
        // diffs are output as they are; otherwise each is added to its base modulo 256.
        if (!model.Read(in_source, Wrap(int64_t{position} + operation.length), tails.length, &base)) {
          return false;
        }
        for (int i = 0; i < tails.length; ++i) {
          uint8_t diff = TailDiffByte(operation, i);
          output->push_back(parameters.plain_tails ? diff : static_cast<uint8_t>(base[i] + diff));
        }
        break;
      }
      case StepOperation::Kind::kLiteral: {
        bool in_source = run_position < model.source_size();
        int32_t offset = 0;
        size_t chunk = 0;
        for (int32_t length : ChunkLengths(operation.length, parameters.chunk_size)) {
          bool plain = ChunkIsPlain(operation, chunk++);
          // Literal bases continue past the last copy and its tail, in that copy's file. After a
          // copy at 100 of 10 bytes with a 2-byte tail, chunks of 20 and 30 take bases at 112 and
          // 132. Before any copy the bases start at 0.
          int32_t base_position = Wrap(int64_t{run_position} + run_length + tails.length + offset);
          if (!plain && !model.Read(in_source, base_position, length, &base)) return false;
          for (int32_t i = 0; i < length; ++i) {
            uint8_t literal = operation.bytes[offset + i];
            output->push_back(plain ? literal : static_cast<uint8_t>(base[i] + literal));
          }
          offset += length;
        }
        break;
      }
    }
  }
  return true;
}

Bytes ConcatenateStreams(const EncodedStep& step) {
  Bytes all;
  for (const Bytes& stream : step.streams) all.insert(all.end(), stream.begin(), stream.end());
  return all;
}

}  // namespace trelvan
