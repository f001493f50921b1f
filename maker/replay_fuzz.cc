// The maker's replay of a step and the applier's decoder, given the same
// step of any bytes over the same source, must agree: both refuse it, or
// both rebuild the same output. The maker writes only steps its replay
// rebuilds, so a step on which they part is a patch the applier would not
// apply as made. The input is the decoder target's
// (testing/step_fuzz_input.h), with the expected output size taken modulo
// 100000 so that the replay's output, held whole, stays small.
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/format.h"
#include "maker/step_replay.h"
#include "testing/step_fuzz_input.h"

namespace trelvan {
namespace {

constexpr uint32_t kLargestOutput = 100000;

// The maker's replay of the step, or false where it refuses it.
bool Replay(const StepFuzzInput& input, std::vector<uint8_t>* output, std::string* error) {
  const StepRecord& record = input.record;
  StepParams params;
  params.tail_interval = record.tail_interval;
  params.plain_tails = (record.flags & kStepPlainTails) != 0;
  params.sum_limit = (record.flags & kStepSumLimit) != 0;
  params.chunk_size = record.chunk_size;
  StepStreams split;
  size_t start = 0;
  for (int k = 0; k < kStreamCount; ++k) {
    split.stream[k].assign(input.streams.begin() + start,
                           input.streams.begin() + start + record.stream_length[k]);
    start += record.stream_length[k];
  }
  return ReplayStep(input.source, params, split, input.expected_size, output, error) &&
         output->size() <= input.expected_size;
}

}  // namespace
}  // namespace trelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelvan;
  StepFuzzInput input;
  if (!ReadStepFuzzInput(data, size, &input)) return 0;
  input.expected_size %= kLargestOutput;
  std::vector<uint8_t> decoded, replayed;
  std::string error;
  const bool applied = DecodeStepFuzzInput(input, kLargestOutput, &decoded);
  const bool rebuilt = Replay(input, &replayed, &error);
  if (applied != rebuilt || (applied && decoded != replayed)) {
    fprintf(stderr, "the applier %s, the maker's replay %s%s\n",
            applied ? "decodes the step" : "refuses the step",
            rebuilt ? "rebuilds it" : "refuses it: ", error.c_str());
    abort();
  }
  return 0;
}
