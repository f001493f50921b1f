// The maker's replay of a step and the applier's decoder, given the same
// step of any bytes over the same source, must agree: both refuse it, or
// both rebuild the same output. The maker writes only steps its replay
// rebuilds, so a step on which they part is a patch the applier would not
// apply as made. The input is the decoder target's (delta/decoder_fuzz.cc),
// with the expected output size taken modulo 100000 so that the replay's
// output, held whole, stays small.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/format.h"
#include "delta/decoder.h"
#include "maker/step_replay.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

struct RunEnded {};

[[noreturn]] void ThrowRunEnded(int) { throw RunEnded(); }

constexpr uint32_t kLargestOutput = 100000;

// The applier's output, or false where it refuses the step.
bool Decode(const StepRecord& record, std::span<const uint8_t> source,
            std::span<const uint8_t> streams, uint32_t expected_size, int32_t piece_size,
            std::vector<uint8_t>* output) {
  SetExitHookForTesting(ThrowRunEnded);
  try {
    DecodeStepInMemory(record, source, streams, expected_size, piece_size, kLargestOutput, output);
    return true;
  } catch (const RunEnded&) {
    return false;
  }
}

// The maker's replay of the step, or false where it refuses it.
bool Replay(const StepRecord& record, std::span<const uint8_t> source,
            std::span<const uint8_t> streams, uint32_t expected_size, std::vector<uint8_t>* output,
            std::string* error) {
  StepParams params;
  params.tail_interval = record.tail_interval;
  params.plain_tails = (record.flags & kStepPlainTails) != 0;
  params.sum_limit = (record.flags & kStepSumLimit) != 0;
  params.chunk_size = record.chunk_size;
  StepStreams split;
  size_t start = 0;
  for (int k = 0; k < kStreamCount; ++k) {
    split.stream[k].assign(streams.begin() + start, streams.begin() + start + record.stream_length[k]);
    start += record.stream_length[k];
  }
  return ReplayStep(source, params, split, expected_size, output, error) &&
         output->size() <= expected_size;
}

}  // namespace
}  // namespace trelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelvan;
  constexpr size_t kHeader = 2 + 4 + 2 + kStepRecordSize;
  if (size < kHeader) return 0;
  const size_t source_length = std::min<size_t>(LoadU16(data), size - kHeader);
  const uint32_t expected_size = LoadU32(data + 2) % kLargestOutput;
  const int32_t piece_size = LoadU16(data + 6);
  StepRecord record;
  DecodeStepRecord(data + 8, &record);
  const std::span<const uint8_t> source(data + kHeader, source_length);
  const std::span<const uint8_t> streams(source.data() + source_length,
                                         size - kHeader - source_length);
  size_t left = streams.size();
  for (uint32_t& length : record.stream_length) {
    length = static_cast<uint32_t>(length % (left + 1));
    left -= length;
  }

  std::vector<uint8_t> decoded, replayed;
  std::string error;
  const bool applied = Decode(record, source, streams, expected_size, piece_size, &decoded);
  const bool rebuilt = Replay(record, source, streams, expected_size, &replayed, &error);
  if (applied != rebuilt || (applied && decoded != replayed)) {
    fprintf(stderr, "the applier %s, the maker's replay %s%s\n",
            applied ? "decodes the step" : "refuses the step",
            rebuilt ? "rebuilds it" : "refuses it: ", error.c_str());
    abort();
  }
  return 0;
}
