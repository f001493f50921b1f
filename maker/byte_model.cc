#include "maker/byte_model.h"

namespace trelvan {

int64_t ModelCost(const std::vector<uint8_t>& bytes) {
  ByteModel model;
  int64_t cost = 0;
  for (uint8_t byte : bytes) cost += model.Cost(byte);
  return cost;
}

}  // namespace trelvan
