#include "maker/step_planner.h"

#include <algorithm>
#include <array>
#include <map>

#include "maker/byte_model.h"
#include "maker/input_file.h"
#include "maker/parallel.h"
#include "maker/plan_window.h"
#include "maker/run_layout.h"
#include "maker/step_replay.h"
#include "maker/stretches.h"

namespace trelvan {

namespace {

// The longest leave only long exact stretches as copies, the rest of an
// aligned region as added literal bytes, mostly zeros, that compress to
// less than the numbers of many short copies.
constexpr std::array<int64_t, 7> kInnerCopyMinimums = {8, 16, 32, 64, 256, 1024, 4096};
// Raw, a copy pays for itself from a few bytes on.
constexpr std::array<int64_t, 5> kRawInnerCopyMinimums = {3, 4, 6, 8, 12};
constexpr std::array<int, 8> kFixedTails = {1, 2, 3, 4, 6, 8, 12, 16};
// Once compressed, longer tails never paid on the pairs measured.
constexpr std::array<int, 4> kCompressedFixedTails = {1, 2, 3, 4};
constexpr std::array<uint16_t, 12> kGroupTailIntervals = {2, 3, 4, 6, 8, 12, 16, 24, 32, 64, 128, 256};

// One way to code a step: the stretches it may copy, the shortest inner
// stretch that becomes a copy run, and how tails are used.
struct Choice {
  const std::vector<Stretch>* stretches = nullptr;
  int64_t inner_minimum = 0;
  TailChoice tails;
};

// What every choice of one step is tried on.
struct StepInputs {
  std::span<const uint8_t> source;
  std::span<const uint8_t> target;
  Unread unread;
  bool raw = false;
  int threads = 1;
};

// Lays out one choice and codes it into *streams, its plan into *plan;
// false when it cannot be coded. With literal_cost given, the literal bytes
// are weighed into it, not kept.
bool CodeChoice(const StepInputs& in, const Choice& choice, int64_t* literal_cost, StepPlan* plan,
                StepStreams* streams) {
  Draft draft = LayOutRuns(in.source, in.target, *choice.stretches, choice.inner_minimum, choice.tails,
                           in.unread);
  ChooseChunks(in.source, in.target, in.unread, in.raw, &draft);
  std::string error;
  for (bool sum_limit : {false, true}) {
    draft.plan.params.sum_limit = sum_limit;
    if (EncodeStepPlan(in.source, in.target, draft.plan, streams, &error, literal_cost, Copies::kTrusted)) {
      *plan = std::move(draft.plan);
      return true;
    }
  }
  return false;
}

// Lays out and weighs one choice, scored in *cost (modelled eighths of a
// bit once compressed, or raw eighths of a bit); false when it cannot be
// coded.
bool TryChoice(const StepInputs& in, const Choice& choice, int64_t* cost) {
  StepPlan plan;
  StepStreams streams;
  int64_t literal_cost = 0;
  if (!CodeChoice(in, choice, in.raw ? nullptr : &literal_cost, &plan, &streams)) return false;
  *cost = in.raw ? 64 * StreamBytes(streams) : EstimatedCost(streams, literal_cost);
  return true;
}

// The cheapest choice tried so far and its cost (-1: none could be coded).
struct BestChoice {
  Choice choice;
  int64_t cost = -1;
};

// Adds the cost of every choice in one window of the target to *costs, all
// at once on the step's threads; a choice that cannot be coded there gets
// -1 for good.
void TryChoicesInWindow(const StepInputs& in, const std::vector<Choice>& choices, PlanWindow window,
                        std::vector<int64_t>* costs) {
  StepInputs inside = in;
  inside.target = in.target.subspan(window.start, window.end - window.start);
  std::vector<Choice> cut = choices;
  std::map<const std::vector<Stretch>*, std::vector<Stretch>> cut_stretches;
  if (inside.target.size() != in.target.size()) {
    int64_t source_size = static_cast<int64_t>(in.source.size());
    for (Choice& choice : cut) {
      auto [held, added] = cut_stretches.try_emplace(choice.stretches);
      if (added) held->second = StretchesInWindow(*choice.stretches, window, source_size);
      choice.stretches = &held->second;
    }
  }
  ParallelFor(static_cast<int>(choices.size()), in.threads, [&](int i) {
    if ((*costs)[i] < 0) return;
    int64_t window_cost = 0;
    (*costs)[i] = TryChoice(inside, cut[i], &window_cost) ? (*costs)[i] + window_cost : -1;
  });
}

// Tries the choices, window by window, and keeps in *best the cheapest of
// them and the one there before; of equal ones the earliest, as if they were
// tried one after the other. Returns the index of the last choice that
// became the best when they are taken in order (it is the cheapest of
// them), or -1 when none beat the one before. *tried, when given, receives
// the cost of each choice (-1: it could not be coded).
int TryChoices(const StepInputs& in, const std::vector<Choice>& choices, BestChoice* best,
               std::vector<int64_t>* tried = nullptr) {
  std::vector<int64_t> costs(choices.size(), 0);
  PassReleasesPages released_here;
  for (PlanWindow window : PlanWindows(static_cast<int64_t>(in.target.size()))) {
    TryChoicesInWindow(in, choices, window, &costs);
    ReleaseInputPagesOver();
  }
  if (tried != nullptr) *tried = costs;
  int improved = -1;
  for (size_t i = 0; i < choices.size(); ++i) {
    if (costs[i] < 0 || (best->cost >= 0 && costs[i] >= best->cost)) continue;
    best->cost = costs[i];
    best->choice = choices[i];
    improved = static_cast<int>(i);
  }
  return improved;
}

// The tail choices a step tries.
std::vector<TailChoice> TailChoices(bool raw) {
  std::vector<TailChoice> tail_choices;
  if (raw) {
    // Short copies pay only with tails that fit their gaps: every pair.
    tail_choices.push_back(TailChoice{});
  }
  for (bool plain : {false, true}) {
    if (raw && plain) break;  // raw, plain and added tails cost the same
    tail_choices.push_back(TailChoice{1, plain, -1});
    for (uint16_t interval : kGroupTailIntervals) {
      if (raw) tail_choices.push_back(TailChoice{interval, plain, -1});
    }
    if (raw) {
      for (int tail : kFixedTails) tail_choices.push_back(TailChoice{0, plain, tail});
    } else {
      for (int tail : kCompressedFixedTails) tail_choices.push_back(TailChoice{0, plain, tail});
    }
  }
  return tail_choices;
}

// The exact stretches of the regions, found window by window.
std::vector<Stretch> WindowedExactStretches(const StepInputs& in,
                                            const std::vector<AlignedRegion>& regions,
                                            int64_t shortest) {
  std::vector<Stretch> stretches;
  for (PlanWindow window : PlanWindows(static_cast<int64_t>(in.target.size()))) {
    std::vector<Stretch> found = ExactStretches(in.source, in.target, RegionsBeginningIn(regions, window),
                                                in.unread, shortest, in.threads);
    stretches.insert(stretches.end(), found.begin(), found.end());
    ReleaseInputPagesOver();
  }
  return stretches;
}

}  // namespace

int64_t EstimatedCost(const StepStreams& streams, int64_t literal_cost) {
  // Numbers and bits compress to about five bits a byte.
  constexpr int64_t kNumberByteCost = 40;
  return kNumberByteCost * static_cast<int64_t>(streams.stream[kControlStream].size() +
                                                streams.stream[kFlagStream].size() +
                                                streams.stream[kSignStream].size()) +
         literal_cost + ModelCost(streams.stream[kDiffStream]);
}

bool MakeStep(std::span<const uint8_t> source, std::span<const uint8_t> target,
              const std::vector<AlignedRegion>& regions, SkipRange unread_range, PatchGoal goal,
              int threads, MadeStep* step, std::string* error) {
  StepInputs in;
  in.source = source;
  in.target = target;
  in.raw = goal == PatchGoal::kSmallRaw;
  in.threads = threads;
  int64_t source_size = static_cast<int64_t>(source.size());
  if (unread_range.length > 0) {
    in.unread.start = std::min<int64_t>(unread_range.start, source_size);
    in.unread.end = std::min<int64_t>(in.unread.start + unread_range.length, source_size);
  }
  int64_t shortest_copy = in.raw ? kRawShortestCopy : kShortestCopy;
  std::vector<Stretch> stretches = WindowedExactStretches(in, regions, shortest_copy);
  std::vector<Stretch> repeats =
      RepeatStretches(target, regions, source_size, in.raw ? kRawShortestRepeat : kShortestRepeat);
  stretches.insert(stretches.end(), repeats.begin(), repeats.end());
  std::sort(stretches.begin(), stretches.end(),
            [](const Stretch& a, const Stretch& b) { return a.target < b.target; });
  std::vector<TailChoice> tail_choices = TailChoices(in.raw);
  std::span<const int64_t> minimums_tried =
      in.raw ? std::span<const int64_t>(kRawInnerCopyMinimums) : std::span<const int64_t>(kInnerCopyMinimums);
  std::vector<const std::vector<Stretch>*> sets = {&stretches};
  std::vector<Stretch> self_stretches;
  if (in.raw) {
    // Raw, the stretches are tried a second time with the self-aligned
    // zones copied from the output; whichever codes smaller is kept.
    std::vector<SelfZone> zones = SelfAlignedZones(source, target, regions);
    if (!zones.empty()) {
      self_stretches = stretches;
      UseSelfStretches(target, source_size, zones, &self_stretches);
      sets.push_back(&self_stretches);
    }
  }
  BestChoice best;
  Choice last;  // the choice the fallback below keeps the copy minimum and tails of
  last.stretches = &stretches;
  last.inner_minimum = minimums_tried[0];
  // The choices depend on each other: the stretches and the copy minimum
  // are chosen without tails, the tails for them, then the others again
  // with those tails.
  // Raw, short copies pay only with tails that fit their gaps: each is also
  // tried with one-byte tails.
  std::vector<TailChoice> first_tails = {last.tails};
  if (in.raw) first_tails.push_back(TailChoice{0, false, 1});
  std::vector<Choice> untailed_choices;
  for (const std::vector<Stretch>* set : sets) {
    for (int64_t minimum : minimums_tried) {
      for (const TailChoice& tails : first_tails) untailed_choices.push_back({set, minimum, tails});
    }
  }
  std::vector<int64_t> untailed;
  int improved = TryChoices(in, untailed_choices, &best, &untailed);
  if (improved >= 0) last = untailed_choices[improved];
  std::vector<Choice> tailed;
  for (const TailChoice& tails : tail_choices) tailed.push_back({last.stretches, last.inner_minimum, tails});
  improved = TryChoices(in, tailed, &best);
  if (improved >= 0) last.tails = tailed[improved].tails;
  // Once compressed, tails win back a few percent at most: a choice that
  // cost more than that without them is not tried again. Raw, where short
  // copies pay only with tails, every one is.
  std::vector<Choice> again;
  for (size_t m = 0; m < untailed_choices.size(); m += first_tails.size()) {
    const Choice& choice = untailed_choices[m];
    bool close = false;
    for (size_t t = m; t < m + first_tails.size(); ++t) {
      close |= untailed[t] >= 0 && (in.raw || best.cost < 0 || untailed[t] - untailed[t] / 20 <= best.cost);
    }
    bool chosen = choice.stretches == last.stretches && choice.inner_minimum == last.inner_minimum;
    if (!chosen && close) again.push_back({choice.stretches, choice.inner_minimum, last.tails});
  }
  TryChoices(in, again, &best);
  std::vector<Stretch> exact_only;
  if (best.cost < 0) {
    // Copies from the output far back may need numbers no limit allows
    // (source and target together near 2 GiB); without them every number
    // fits the larger of the two sizes.
    exact_only = WindowedExactStretches(in, regions, shortest_copy);
    TryChoices(in, {{&exact_only, last.inner_minimum, last.tails}}, &best);
  }
  // The replay below proves the copies.
  if (best.cost < 0 || !CodeChoice(in, best.choice, nullptr, &step->plan, &step->streams)) {
    *error = "no plan could be coded";
    return false;
  }
  // Replayed over a source whose unread bytes are all changed, the step
  // must still rebuild the target.
  return ReplayRebuilds(source, step->plan.params, step->streams, target, error, in.unread);
}

}  // namespace trelvan
