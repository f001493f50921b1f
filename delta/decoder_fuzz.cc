// Decodes one step of any bytes over a source of any bytes, in memory. The
// input is
//
//   u16 source length, u32 expected output size, u16 piece size, the
//   32-byte step record, the source's bytes, then the five streams,
//
// where each stream length of the record is taken modulo one more than the
// bytes left, so that most inputs reach the decoding. The piece size makes
// a small output take the ways through the decoder that a large one takes
// (output handed on, read back from where it was written). Every refusal
// ends in a fatal message or an internal error, which the exit hook turns
// into an exception here; nothing may crash, hang, read outside its buffers
// or write an output past its expected size.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "container/format.h"
#include "delta/decoder.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

struct RunEnded {};

[[noreturn]] void ThrowRunEnded(int) { throw RunEnded(); }

// An output longer than this is a write that fails, as on a full disk.
constexpr size_t kOutputRoom = 1 << 20;

}  // namespace
}  // namespace trelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelvan;
  constexpr size_t kHeader = 2 + 4 + 2 + kStepRecordSize;
  if (size < kHeader) return 0;
  const size_t source_length = std::min<size_t>(LoadU16(data), size - kHeader);
  const uint32_t expected_size = LoadU32(data + 2);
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

  SetExitHookForTesting(ThrowRunEnded);
  std::vector<uint8_t> output;
  try {
    DecodeStepInMemory(record, source, streams, expected_size, piece_size, kOutputRoom, &output);
    if (output.size() > expected_size) abort();
  } catch (const RunEnded&) {
  }
  return 0;
}
