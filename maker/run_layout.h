// Laying out one choice of a step: copy runs for the chosen stretches with
// their tails, literal runs between them, and the literal chunks' size and
// modes.
#ifndef TRELVAN_MAKER_RUN_LAYOUT_H_
#define TRELVAN_MAKER_RUN_LAYOUT_H_

#include <cstdint>
#include <span>
#include <vector>

#include "maker/step_encoder.h"
#include "maker/stretches.h"

namespace trelvan {

// How tails are used in a step. tail < 0: the tail length is chosen at
// every refresh, for the gaps behind the copy runs it serves (with tail
// interval 1, the gap behind each copy run).
struct TailChoice {
  uint16_t interval = 0;
  bool plain = false;
  int tail = 0;
};

// A literal run of a draft and what its added chunks are added to.
struct LiteralSpan {
  size_t run = 0;
  int64_t target_start = 0;
  int32_t length = 0;
  int64_t chooser = 0;     // run position in force: picks the base file
  int64_t base_start = 0;  // combined position of the base of byte 0
};

struct Draft {
  StepPlan plan;
  std::vector<LiteralSpan> spans;
};

// Lays out copy runs for the chosen stretches and literal runs between them.
Draft LayOutRuns(std::span<const uint8_t> source, std::span<const uint8_t> target,
                 const std::vector<Stretch>& stretches, int64_t inner_minimum,
                 const TailChoice& tails, const Unread& unread);

// Picks the chunk size, and the mode of every chunk, that the model finds
// cheapest; a chunk is added only where its base can be read. Raw, the
// largest chunks are cheapest (one mode bit each), whatever their modes.
void ChooseChunks(std::span<const uint8_t> source, std::span<const uint8_t> target,
                  const Unread& unread, bool raw, Draft* draft);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_RUN_LAYOUT_H_
