#include "maker/standalone_step.h"

#include "maker/step_replay.h"

namespace trelvan {

namespace {

// Codes the plan and replays it over source; the replay must give target.
bool Finish(std::span<const uint8_t> source, std::span<const uint8_t> target, MadeStep* step,
            std::string* error) {
  return EncodeStepPlan(source, target, step->plan, &step->streams, error) &&
         ReplayRebuilds(source, step->plan.params, step->streams, target, error);
}

// Every chunk is marked plain (1), so no chunk reads a base and the output never depends on the
// source bytes; first_chunk points at the modes appended here.
void AddPlainLiteral(int32_t length, StepPlan* plan) {
  PlannedRun run;
  run.kind = RunKind::kLiteral;
  run.length = length;
  run.first_chunk = static_cast<int32_t>(plan->chunk_plain.size());
  plan->runs.push_back(run);
  plan->chunk_plain.insert(plan->chunk_plain.end(), ChunkCount(length, plan->params.chunk_size), 1);
}

void AddCopy(int64_t position, int64_t length, StepPlan* plan) {
  PlannedRun run;
  run.kind = RunKind::kCopy;
  run.position = static_cast<int32_t>(position);
  run.length = static_cast<int32_t>(length);
  plan->runs.push_back(run);
}

}  // namespace

bool MakeLiteralStep(std::span<const uint8_t> source, std::span<const uint8_t> target,
                     MadeStep* step, std::string* error) {
  *step = MadeStep();
  if (!target.empty()) AddPlainLiteral(static_cast<int32_t>(target.size()), &step->plan);
  return Finish(source, target, step, error);
}

bool MakeStandInStep(std::span<const uint8_t> source, uint32_t output_size, MadeStep* step,
                     std::vector<uint8_t>* stand_in, std::string* error) {
  *step = MadeStep();
  stand_in->clear();
  int64_t source_size = static_cast<int64_t>(source.size());
  int64_t size = output_size;
  // Example: a 3-byte source with output_size 10 gives a 3-byte copy from the source, then copies
  // of 3 and 4 bytes from combined position 3, which is the output's start.
  if (size > 0 && source_size > 0) {
    int64_t length = std::min(source_size, size);
    AddCopy(0, length, &step->plan);
    stand_in->assign(source.begin(), source.begin() + length);
  } else if (size > 0) {
    // With an empty source, a one-byte zero literal seeds the output for the doubling below.
    AddPlainLiteral(1, &step->plan);
    stand_in->push_back(0);
  }
  // The rest doubles what is written by copying the output from its start.
  while (static_cast<int64_t>(stand_in->size()) < size) {
    int64_t written = static_cast<int64_t>(stand_in->size());
    // Each copy is at most as long as what is already written, so every piece the decoder copies
    // is written before it is read.
    int64_t length = std::min(written, size - written);
    AddCopy(source_size, length, &step->plan);
    stand_in->resize(static_cast<size_t>(written + length));
    std::copy(stand_in->begin(), stand_in->begin() + length, stand_in->begin() + written);
  }
  return Finish(source, *stand_in, step, error);
}

}  // namespace trelvan
