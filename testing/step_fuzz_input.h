// The input of the fuzz targets that decode one step of any bytes:
//
//   u16 source length, u32 expected output size, u16 piece size, the
//   32-byte step record, the source's bytes, then the five streams,
//
// where each stream length of the record is taken modulo one more than the
// bytes left, so that most inputs reach the decoding.
#ifndef TRELVAN_TESTING_STEP_FUZZ_INPUT_H_
#define TRELVAN_TESTING_STEP_FUZZ_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "container/format.h"
#include "delta/decoder.h"
#include "platform/terminal.h"

namespace trelvan {

struct StepFuzzInput {
  StepRecord record;
  std::span<const uint8_t> source;
  std::span<const uint8_t> streams;
  uint32_t expected_size = 0;
  int32_t piece_size = 0;
};

// False when the input is too short for its fixed fields.
inline bool ReadStepFuzzInput(const uint8_t* data, size_t size, StepFuzzInput* input) {
  constexpr size_t kHeader = 2 + 4 + 2 + kStepRecordSize;
  if (size < kHeader) return false;
  const size_t source_length = std::min<size_t>(LoadU16(data), size - kHeader);
  input->expected_size = LoadU32(data + 2);
  input->piece_size = LoadU16(data + 6);
  DecodeStepRecord(data + 8, &input->record);
  input->source = {data + kHeader, source_length};
  input->streams = {data + kHeader + source_length, size - kHeader - source_length};
  size_t left = input->streams.size();
  for (uint32_t& length : input->record.stream_length) {
    length = static_cast<uint32_t>(length % (left + 1));
    left -= length;
  }
  return true;
}

// Decodes the input's step in memory (DecodeStepInMemory) into an output
// of room bytes at most; false when a failure ended the run.
inline bool DecodeStepFuzzInput(const StepFuzzInput& input, size_t room,
                                std::vector<uint8_t>* output) {
  struct RunEnded {};
  SetExitHookForTesting([](int) { throw RunEnded(); });
  try {
    DecodeStepInMemory(input.record, input.source, input.streams, input.expected_size,
                       input.piece_size, room, output);
    return true;
  } catch (const RunEnded&) {
    return false;
  }
}

}  // namespace trelvan

#endif  // TRELVAN_TESTING_STEP_FUZZ_INPUT_H_
