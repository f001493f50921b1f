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

// The next bit of the sign / flag stream; internal error 30 when the stream
// has no byte left.
bool ReadSignBit(ControlReader* reader);
bool ReadFlagBit(ControlReader* reader);

// One byte of the control stream, counted in control_bytes_left; false when
// none is left.
bool ReadControlByte(ControlReader* reader, uint8_t* byte);

// The next control number; internal errors 40 to 43 when the control stream
// runs out at its first to fourth byte.
int32_t ReadControlNumber(ControlReader* reader);

}  // namespace trelvan

#endif  // TRELVAN_DELTA_CONTROL_NUMBER_H_
