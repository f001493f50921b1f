#include "maker/byte_model.h"

namespace trelvan {

int64_t ModelBits(const std::vector<uint8_t>& bytes) {
  ByteModel model;
  int64_t bits = 0;
  for (uint8_t byte : bytes) bits += model.Bits(byte);
  return bits;
}

}  // namespace trelvan
