// Decodes one step of any bytes over a source of any bytes, in memory (the
// input is read as testing/step_fuzz_input.h says). The piece size makes
// a small output take the ways through the decoder that a large one takes
// (output handed on, read back from where it was written). Every refusal
// ends in a fatal message or an internal error, which the exit hook turns
// into an exception here; nothing may crash, hang, read outside its buffers
// or write an output past its expected size.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testing/step_fuzz_input.h"

namespace trelvan {
namespace {

// An output longer than this is a write that fails, as on a full disk.
constexpr size_t kOutputRoom = 1 << 20;

}  // namespace
}  // namespace trelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelvan;
  StepFuzzInput input;
  if (!ReadStepFuzzInput(data, size, &input)) return 0;
  std::vector<uint8_t> output;
  if (DecodeStepFuzzInput(input, kOutputRoom, &output) && output.size() > input.expected_size) {
    abort();
  }
  return 0;
}
