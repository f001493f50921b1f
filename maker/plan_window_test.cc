/*
 * Tests the window split in four parts. It checks exact bounds for sizes around kPlanWindowSize,
 * single stretches cut against window {100, 200} with source_size 1000, and region selection by
 * start. It also plans a whole step across two windows, which must stay small and replay to its
 * target in both patch goals.
 */
#include "maker/plan_window.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>

#include "maker/random_edits.h"
#include "maker/step_planner.h"
#include "maker/step_replay.h"

namespace trelvan {
namespace {

constexpr int64_t kWindow = kPlanWindowSize;

TEST(PlanWindowTest, WindowsCoverTheTargetInFixedPieces) {
  struct Case {
    int64_t size;
    std::vector<std::pair<int64_t, int64_t>> windows;
  };
  // The sizes are 0, 1, exactly one window, one byte over, and just under three windows; the last
  // window ends at the target size.
  const Case cases[] = {
      {0, {{0, 0}}},
      {1, {{0, 1}}},
      {kWindow, {{0, kWindow}}},
      {kWindow + 1, {{0, kWindow}, {kWindow, kWindow + 1}}},
      {3 * kWindow - 5, {{0, kWindow}, {kWindow, 2 * kWindow}, {2 * kWindow, 3 * kWindow - 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<std::pair<int64_t, int64_t>> got;
    for (PlanWindow window : PlanWindows(c.size)) got.emplace_back(window.start, window.end);
    EXPECT_EQ(got, c.windows);
  }
}

using Fields = std::tuple<int64_t, int64_t, int64_t, bool>;

// Flattens stretches into tuples so that EXPECT_EQ can compare them and print the differing
// fields.
std::vector<Fields> FieldsOf(const std::vector<Stretch>& stretches) {
  std::vector<Fields> fields;
  for (const Stretch& s : stretches) fields.emplace_back(s.target, s.source, s.length, s.region_start);
  return fields;
}

TEST(PlanWindowTest, StretchesAreCutToTheWindowAndCountedFromItsStart) {
  constexpr int64_t kSource = 1000;  // combined positions from here on copy the output
  const PlanWindow window = {100, 200};
  struct Case {
    const char* what;
    Stretch stretch;
    std::vector<Stretch> inside;
  };
  // The "before" stretch ends exactly at 100, so it is dropped even with region_start set. Output
  // at kSource + 110 rebases to kSource + 10 and is kept, while kSource + 40 rebases below kSource
  // and is dropped. In the cut case, source first advances by 10, then rebases to kSource + 5.
  const Case cases[] = {
      {"inside", {120, 500, 30, false}, {{20, 500, 30, false}}},
      {"before", {10, 500, 90, true}, {}},
      {"after", {200, 500, 10, false}, {}},
      {"across the start", {90, 500, 30, false}, {{0, 510, 20, true}}},
      {"across the end", {190, 500, 30, false}, {{90, 500, 10, false}}},
      {"over the window", {50, 0, 300, false}, {{0, 50, 100, true}}},
      {"output inside the window", {150, kSource + 110, 20, false}, {{50, kSource + 10, 20, false}}},
      {"output before the window", {150, kSource + 40, 20, false}, {}},
      {"output cut to the window", {90, kSource + 95, 20, false}, {{0, kSource + 5, 10, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FieldsOf(StretchesInWindow({c.stretch}, window, kSource)), FieldsOf(c.inside));
  }
}

TEST(PlanWindowTest, RegionsAreTakenByWhereTheyBegin) {
  // Region starts 150 and 199 lie in {100, 200}; 200 is the exclusive end and is left out, as is
  // everything for {300, 400}.
  std::vector<AlignedRegion> regions = {{0, 0, 150}, {150, 10, 20}, {199, 0, 500}, {200, 0, 5}};
  std::vector<AlignedRegion> inside = RegionsBeginningIn(regions, {100, 200});
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside[0].target_start, 150);
  EXPECT_EQ(inside[1].target_start, 199);
  EXPECT_TRUE(RegionsBeginningIn(regions, {300, 400}).empty());
}

// A step over a target of several windows, whose edits, moved blocks and
// repeats of earlier output lie across the windows' edges: every window's
// choices can be coded, and the step is small and rebuilds its target, in
// both goals.
TEST(PlanWindowTest, AStepOfSeveralWindowsIsPlannedAndRebuildsItsTarget) {
  std::mt19937_64 rng(18);
  // At kWindow plus 4 MiB, the target spans two windows.
  std::vector<uint8_t> source = RandomContent(&rng, kWindow + (int64_t{4} << 20));
  std::vector<uint8_t> target = source;
  // Inverts two 64-byte runs, one 3000 bytes before the window edge and one 100 bytes after it.
  for (int64_t edge : {kWindow - 3000, kWindow + 100}) {
    for (int64_t i = edge; i < edge + 64; ++i) target[i] = static_cast<uint8_t>(~target[i]);
  }
  // Places the source's first 100000 bytes across the edge, from kWindow - 50000 to kWindow +
  // 50000.
  std::copy(source.begin(), source.begin() + 100000, target.begin() + kWindow - 50000);
  // Repeats 4000 bytes written early in the first window at 9000 bytes into the second window.
  std::copy(target.begin() + 7, target.begin() + 4007, target.begin() + kWindow + 9000);
  for (PatchGoal goal : {PatchGoal::kSmallCompressed, PatchGoal::kSmallRaw}) {
    SCOPED_TRACE(goal == PatchGoal::kSmallRaw ? "raw" : "compressed");
    int64_t resume = goal == PatchGoal::kSmallRaw ? kResumeForRaw : kResumeForCompressed;
    MadeStep step;
    std::string error;
    ASSERT_TRUE(MakeStep(source, target, FindAlignedRegions(source, target, resume, 3), SkipRange{},
                         goal, 3, &step, &error))
        << error;
    // The 100000-byte moved block alone is five times this bound, so it must be coded as copies in
    // both windows.
    EXPECT_LT(StreamBytes(step.streams), 20000);
    ASSERT_TRUE(ReplayRebuilds(source, step.plan.params, step.streams, target, &error)) << error;
  }
}

}  // namespace
}  // namespace trelvan
