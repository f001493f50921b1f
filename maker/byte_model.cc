/*
 * Sums the modelled cost of a stream, taking eight bytes that repeat the last one in a single
 * CostOfRepeats call, which gives the same sum as eight Cost calls.
 */
#include "maker/byte_model.h"

namespace trelvan {

int64_t ModelCost(ByteModel* model, const uint8_t* bytes, size_t size) {
  int64_t cost = 0;
  for (size_t i = 0; i < size;) {
    // A fresh model's history is zero, so a stream that starts with zero bytes counts them as
    // repeats from its first byte on.
    if (i + 8 <= size && model->Repeats(bytes[i]) && EightTimes(bytes + i, bytes[i])) {
      cost += model->CostOfRepeats(8);
      i += 8;
    } else {
      cost += model->Cost(bytes[i++]);
    }
  }
  return cost;
}

int64_t ModelCost(const std::vector<uint8_t>& bytes) {
  ByteModel model;
  return ModelCost(&model, bytes.data(), bytes.size());
}

}  // namespace trelvan
