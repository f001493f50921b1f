// Control numbers: sign and magnitude, one to four bytes in the control
// stream (most significant first), with the sign and length bits in the two
// bit streams. How many bytes a number may have follows from the step's
// output size limit.
#ifndef TRELVAN_DELTA_CONTROL_NUMBER_H_
#define TRELVAN_DELTA_CONTROL_NUMBER_H_

#include <cstdint>

#include "delta/stream_cursor.h"

namespace trelvan {

// A bit stream read from bit 0 of its first byte on.
struct BitReader {
  StreamCursor* stream = nullptr;
  uint8_t byte = 0;
  int bit_index = 0;  // 0: the next bit needs a new byte
};

struct ControlReader {
  StreamCursor* control = nullptr;
  BitReader flag;
  BitReader sign;
  int32_t control_bytes_left = 0;
  int32_t output_size_limit = 0;
};

// Ends the run: a bit stream had no byte left where a bit was needed
// (internal error 30), or the control stream none for byte `index` (0 to 3)
// of a number (internal errors 40 to 43).
[[noreturn]] void BitStreamExhausted();
[[noreturn]] void ControlStreamExhausted(int index);

// The next bit of a bit stream; internal error 30 when it has no byte left.
inline bool ReadBit(BitReader* reader) {
  if (reader->bit_index == 0 && !ReadStreamByte(reader->stream, &reader->byte)) {
    BitStreamExhausted();
  }
  const bool bit = ((reader->byte >> reader->bit_index) & 1) != 0;
  reader->bit_index = (reader->bit_index + 1) & 7;
  return bit;
}

// The next bit of the sign / flag stream; internal error 30 when the stream
// has no byte left.
inline bool ReadSignBit(ControlReader* reader) { return ReadBit(&reader->sign); }
inline bool ReadFlagBit(ControlReader* reader) { return ReadBit(&reader->flag); }

// One byte of the control stream, counted in control_bytes_left; false when
// none is left.
inline bool ReadControlByte(ControlReader* reader, uint8_t* byte) {
  if (!ReadStreamByte(reader->control, byte)) return false;
  --reader->control_bytes_left;
  return true;
}

// Appends byte `index` (0 to 3) of a number to magnitude.
inline void TakeNumberByte(ControlReader* reader, int index, uint32_t* magnitude) {
  uint8_t byte;
  if (!ReadControlByte(reader, &byte)) ControlStreamExhausted(index);
  *magnitude = (*magnitude << 8) | byte;
}

// The next control number; internal errors 40 to 43 when the control stream
// runs out at its first to fourth byte.
inline int32_t ReadControlNumber(ControlReader* reader) {
  const int32_t limit = reader->output_size_limit;
  const bool negative = ReadSignBit(reader);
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

#endif  // TRELVAN_DELTA_CONTROL_NUMBER_H_
