// Writing one step of a version chain: a list of runs (copies, literals,
// zero numbers) turned into the five streams that the delta decoder reads.
//
// Positions are combined positions: below the source size they address the
// source, from it on the output written so far.
#ifndef TRELVAN_MAKER_STEP_ENCODER_H_
#define TRELVAN_MAKER_STEP_ENCODER_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/format.h"

namespace trelvan {

enum class RunKind : uint8_t { kCopy, kLiteral, kZero };

// One item of a step, in output order. A copy writes length bytes from the
// combined position and then its tail of tail_length bytes; a literal writes
// length bytes in chunks whose modes are chunk_plain[first_chunk...]; a zero
// only counts the tail countdown down.
struct PlannedRun {
  RunKind kind = RunKind::kCopy;
  int32_t position = 0;     // copy: combined position of the first byte
  int32_t length = 0;
  uint8_t tail_length = 0;  // copy: the tail length in force for this copy
  int32_t first_chunk = 0;  // literal: index of its first chunk mode
};

// How a step is coded; the step record carries all of it.
struct StepParams {
  uint16_t tail_interval = 0;  // 0 stands for 65536
  bool plain_tails = false;
  bool sum_limit = false;
  uint8_t chunk_size = 255;
};

struct StepPlan {
  StepParams params;
  std::vector<PlannedRun> runs;
  std::vector<uint8_t> chunk_plain;  // one per literal chunk: 1 plain, 0 added
};

struct StepStreams {
  std::vector<uint8_t> stream[kStreamCount];
};

// The output size limit the decoder derives from the source size, the
// output size and the sum-limit flag (a signed 32-bit value).
int32_t StepOutputLimit(uint32_t source_size, uint32_t output_size, bool sum_limit);

// The largest magnitude a control number may have under a limit.
int64_t LargestControlNumber(int32_t limit);

// Number of chunks the decoder splits a literal run of length bytes into.
int32_t ChunkCount(int32_t length, uint8_t chunk_size);

// Length of chunk k of such a run.
int32_t ChunkLength(int32_t length, uint8_t chunk_size, int32_t k);

// Appends control numbers and bits in decode order.
struct StreamWriter {
  StepStreams* streams = nullptr;
  int32_t limit = 0;
  int flag_bits = 0;  // bits used in the last byte of the flag stream
  int sign_bits = 0;
};

void WriteFlagBit(StreamWriter* writer, bool bit);
void WriteSignBit(StreamWriter* writer, bool bit);

// False when the magnitude does not fit the limit; nothing is written then.
bool WriteControlNumber(StreamWriter* writer, int64_t value);

// Turns the plan into streams, taking literal and tail bytes from source
// and target (tails and added chunks store target minus base). False, with
// *error set, when a run cannot be decoded as planned: a number that does
// not fit, a tail length that differs from the one in force, a base or copy
// range the decoder could not read.
// With literal_cost given, the literal stream is left empty and its
// modelled cost once compressed (maker/byte_model.h) goes to *literal_cost
// instead; the rest is written and checked all the same. For weighing a
// plan in little memory.
// With copies kTrusted, the bytes of a copy run are taken to equal the
// target's without being compared (everything else is checked): for
// weighing plans made of stretches already known to be equal, which would
// otherwise be compared whole for every plan weighed.
enum class Copies { kCompared, kTrusted };
bool EncodeStepPlan(std::span<const uint8_t> source, std::span<const uint8_t> target,
                const StepPlan& plan, StepStreams* streams, std::string* error,
                int64_t* literal_cost = nullptr, Copies copies = Copies::kCompared);

// Total bytes of the five streams.
int64_t StreamBytes(const StepStreams& streams);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_STEP_ENCODER_H_
