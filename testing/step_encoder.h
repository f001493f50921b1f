// A step encoder for tests: turns a list of operations into the five streams
// of a step, byte for byte as the decoder reads them, and a direct model of
// what those operations produce.
#ifndef TRELVAN_TESTING_STEP_ENCODER_H_
#define TRELVAN_TESTING_STEP_ENCODER_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "container/format.h"

namespace trelvan {

using Bytes = std::vector<uint8_t>;

struct StepOperation {
  enum class Kind { kCopy, kLiteral, kZero };
  Kind kind = Kind::kZero;
  // Copy: bytes copied, and the start relative to the end of the previous
  // copy run without its tail (the first run: relative to 0).
  int32_t length = 0;
  int32_t position_delta = 0;
  // Copy: the tail's diff bytes; the first tail-length bytes are used and
  // missing ones are 0. Literal: the literal bytes, their count is the run.
  Bytes bytes;
  // Literal: the mode of each chunk in order, true = plain; missing entries
  // are plain.
  std::vector<bool> plain_chunks;
  // Zero: stored with sign bit 1.
  bool negative = false;
};

StepOperation Copy(int32_t position_delta, int32_t length, Bytes tail = {});
StepOperation Literal(Bytes bytes, std::vector<bool> plain_chunks = {});
StepOperation Zero(bool negative = false);

struct StepParameters {
  uint16_t tail_interval = 1;
  // The tail length read at each refresh, in order; 0 once they run out.
  std::vector<uint8_t> tail_lengths;
  bool plain_tails = false;
  bool sum_limit = false;
  uint8_t chunk_size = 20;
  // The limit the numbers are sized for; the caller keeps it consistent with
  // OutputSizeLimit of the source size and the expected output size.
  int32_t output_size_limit = 255;
};

// The limit the decoder forms: S + N with the sum limit, else the larger.
int32_t OutputSizeLimit(int32_t source_size, int32_t expected_size, bool sum_limit);

struct EncodedStep {
  std::array<Bytes, kStreamCount> streams;
  // Stream lengths, tail interval, flags and chunk size filled in; the
  // source fields are the caller's.
  StepRecord record;
};

// The streams for operations under parameters. A number that does not fit
// the limit is still written with the widest coding the limit allows and is
// cut to it; tests of malformed steps build or truncate streams themselves.
EncodedStep EncodeStep(const StepParameters& parameters,
                       const std::vector<StepOperation>& operations);

// The output the operations describe, computed byte by byte in memory: copy
// runs and base bytes address the source followed by the output so far. False
// when an operation addresses a byte that does not exist (then the decoder
// is expected to fail).
bool ApplyOperations(const Bytes& source, const StepParameters& parameters,
                     const std::vector<StepOperation>& operations, Bytes* output);

// The streams back to back, as a patch file holds them.
Bytes ConcatenateStreams(const EncodedStep& step);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_STEP_ENCODER_H_
