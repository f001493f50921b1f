// A model of what a literal or diff byte costs once the patch is compressed:
// a byte that repeats the one before it is nearly free, one that repeats a
// byte two to four back (a short period, as in tables) costs little, any
// other costs in full.
#ifndef TRELVAN_MAKER_BYTE_MODEL_H_
#define TRELVAN_MAKER_BYTE_MODEL_H_

#include <cstdint>
#include <vector>

namespace trelvan {

struct ByteModel {
  uint32_t history = 0;  // the last four bytes, the latest lowest

  // Modelled bits of the next byte of the stream.
  int64_t Bits(uint8_t byte) {
    int64_t bits = 8;
    if ((history & 0xFF) == byte) {
      bits = 1;
    } else if (((history >> 8) & 0xFF) == byte || ((history >> 16) & 0xFF) == byte ||
               (history >> 24) == byte) {
      bits = 3;
    }
    history = (history << 8) | byte;
    return bits;
  }
};

// Modelled bits of a whole stream.
int64_t ModelBits(const std::vector<uint8_t>& bytes);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_BYTE_MODEL_H_
