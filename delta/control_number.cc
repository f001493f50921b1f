#include "delta/control_number.h"

#include "console/messages.h"

namespace trelvan {
namespace {

// A bit stream with no byte left where a bit is needed.
constexpr int16_t kBitStreamExhausted = 30;
// The control stream ran out at byte 1, 2, 3 or 4 of a number: 40 + index.
constexpr int16_t kControlStreamExhausted = 40;

}  // namespace

void BitStreamExhausted() { InternalError(kBitStreamExhausted); }

void ControlStreamExhausted(int index) {
  InternalError(static_cast<int16_t>(kControlStreamExhausted + index));
}

}  // namespace trelvan
