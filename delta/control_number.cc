#include "delta/control_number.h"

#include "console/messages.h"

namespace trelvan {
namespace {

// A bit stream with no byte left where a bit is needed.
constexpr int16_t kBitStreamExhausted = 30;
// The control stream ran out at byte 1, 2, 3 or 4 of a number: 40 + index.
constexpr int16_t kControlStreamExhausted = 40;

bool ReadBit(BitReader* reader) {
  if (reader->bit_index == 0 && !ReadStreamByte(reader->stream, &reader->byte)) {
    InternalError(kBitStreamExhausted);
  }
  bool bit = ((reader->byte >> reader->bit_index) & 1) != 0;
  reader->bit_index = (reader->bit_index + 1) & 7;
  return bit;
}

// Appends byte `index` (0 to 3) of a number to magnitude.
void TakeNumberByte(ControlReader* reader, int index, uint32_t* magnitude) {
  uint8_t byte;
  if (!ReadControlByte(reader, &byte)) {
    InternalError(static_cast<int16_t>(kControlStreamExhausted + index));
  }
  *magnitude = (*magnitude << 8) | byte;
}

}  // namespace

bool ReadSignBit(ControlReader* reader) { return ReadBit(&reader->sign); }

bool ReadFlagBit(ControlReader* reader) { return ReadBit(&reader->flag); }

bool ReadControlByte(ControlReader* reader, uint8_t* byte) {
  if (!ReadStreamByte(reader->control, byte)) return false;
  --reader->control_bytes_left;
  return true;
}

int32_t ReadControlNumber(ControlReader* reader) {
  const int32_t limit = reader->output_size_limit;
  bool negative = ReadSignBit(reader);
  uint32_t magnitude = 0;
  TakeNumberByte(reader, 0, &magnitude);
  if (limit > 255 && ReadSignBit(reader)) {
    TakeNumberByte(reader, 1, &magnitude);
    if (limit > 65535 && ReadFlagBit(reader)) {
      TakeNumberByte(reader, 2, &magnitude);
      if (limit > 16777215 && ReadFlagBit(reader)) {
        TakeNumberByte(reader, 3, &magnitude);
      }
    }
  }
  // Wraps like the 32-bit register it was: magnitude 0x80000000 stays itself.
  return static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
}

}  // namespace trelvan
