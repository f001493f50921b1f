// Choosing how one step is coded: which exact stretches of the aligned
// regions become copy runs, the tail mode, interval and lengths, the chunk
// size and the mode of every literal chunk. Every choice is scored with a
// model of the coded size after compression, and the cheapest plan is kept.
#ifndef TRELVAN_MAKER_STEP_PLANNER_H_
#define TRELVAN_MAKER_STEP_PLANNER_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "maker/matcher.h"
#include "maker/step_encoder.h"

namespace trelvan {

// What a step is made smallest in: its size once the patch is compressed
// (the default), or its raw size.
enum class PatchGoal { kSmallCompressed, kSmallRaw };

// A finished step: its plan and streams, replayed against the target.
struct MadeStep {
  StepPlan plan;
  StepStreams streams;
};

// Estimated size in eighths of a bit of a step's streams once compressed,
// given the modelled cost of its literal bytes (the literal stream itself
// is not read): control bytes count at a fixed rate, diff bytes cheaply
// where they repeat (maker/byte_model.h).
int64_t EstimatedCost(const StepStreams& streams, int64_t literal_cost);

// Plans, encodes and replays the step that turns source into target,
// smallest for the goal, trying its choices on up to threads threads (the
// step is the same for any number). The
// step never reads the source bytes inside unread (a range that differs from
// copy to copy of the source); the replay proves it. False, with *error
// set, only when no plan replays correctly (a fault of the maker, never of
// the input).
bool MakeStep(std::span<const uint8_t> source, std::span<const uint8_t> target,
              const std::vector<AlignedRegion>& regions, SkipRange unread, PatchGoal goal,
              int threads, MadeStep* step, std::string* error);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_STEP_PLANNER_H_
