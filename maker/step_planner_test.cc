#include "maker/step_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "maker/byte_model.h"
#include "maker/random_edits.h"
#include "maker/step_replay.h"

namespace trelvan {
namespace {

const PatchGoal kGoals[] = {PatchGoal::kSmallCompressed, PatchGoal::kSmallRaw};

int64_t Resume(PatchGoal goal) {
  return goal == PatchGoal::kSmallRaw ? kResumeForRaw : kResumeForCompressed;
}

bool Rebuilds(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
              PatchGoal goal, MadeStep* step) {
  std::string error;
  if (!MakeStep(source, target, FindAlignedRegions(source, target, Resume(goal), 4), SkipRange{}, goal, 4, step,
                &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  std::vector<uint8_t> rebuilt;
  if (!ReplayStep(source, step->plan.params, step->streams, static_cast<uint32_t>(target.size()),
                  &rebuilt, &error)) {
    ADD_FAILURE() << error;
    return false;
  }
  return rebuilt == target;
}

TEST(MakeStepTest, RandomEditsRebuildExactly) {
  for (uint64_t seed = 0; seed < 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    std::vector<uint8_t> source = RandomContent(&rng, rng() % 3 == 0 ? rng() % 64 : rng() % 40000);
    std::vector<uint8_t> target = EditContent(&rng, source);
    for (PatchGoal goal : kGoals) {
      MadeStep step;
      EXPECT_TRUE(Rebuilds(source, target, goal, &step));
    }
  }
}

TEST(MakeStepTest, EmptyFilesOnEitherSide) {
  std::mt19937_64 rng(7);
  std::vector<uint8_t> some = RandomContent(&rng, 5000);
  const std::pair<std::vector<uint8_t>, std::vector<uint8_t>> cases[] = {
      {{}, {}}, {{}, some}, {some, {}}};
  for (const auto& [source, target] : cases) {
    for (PatchGoal goal : kGoals) {
      MadeStep step;
      EXPECT_TRUE(Rebuilds(source, target, goal, &step));
    }
  }
}

// The check the maker runs on every step compares the output with the
// target as it decodes, keeping none of it: a byte that differs anywhere
// (also in bytes copied from the output), a target longer or shorter than
// the output, each fails it.
TEST(MakeStepTest, ReplayCheckFindsEveryDifference) {
  std::mt19937_64 rng(11);
  std::vector<uint8_t> source = RandomContent(&rng, 30000);
  std::vector<uint8_t> target = EditContent(&rng, source);
  target.insert(target.end(), target.begin(), target.begin() + 5000);  // copied from the output
  for (PatchGoal goal : kGoals) {
    MadeStep step;
    ASSERT_TRUE(Rebuilds(source, target, goal, &step));
    std::string error;
    EXPECT_TRUE(ReplayRebuilds(source, step.plan.params, step.streams, target, &error)) << error;
    std::vector<std::vector<uint8_t>> wrong(5, target);
    wrong[0][0] ^= 1;
    wrong[1][target.size() / 2] ^= 1;
    wrong[2].back() ^= 1;
    wrong[3].push_back(0);
    wrong[4].pop_back();
    for (const std::vector<uint8_t>& other : wrong) {
      error.clear();
      EXPECT_FALSE(ReplayRebuilds(source, step.plan.params, step.streams, other, &error));
      EXPECT_FALSE(error.empty());
    }
  }
}

// Around the sizes where control numbers gain a byte; the targets repeat
// themselves, so copies from the output come in too.
TEST(MakeStepTest, SizesAtTheNumberLimits) {
  const std::pair<size_t, size_t> cases[] = {{100, 155},     {255, 255},     {256, 255},
                                             {200, 300},     {65535, 65535}, {65536, 1000},
                                             {40000, 30000}, {16777215, 100}};
  std::mt19937_64 rng(21);
  for (auto [source_size, target_size] : cases) {
    SCOPED_TRACE(testing::Message() << source_size << " to " << target_size);
    std::vector<uint8_t> source(source_size);
    for (uint8_t& byte : source) byte = static_cast<uint8_t>(rng());
    std::vector<uint8_t> target(source.begin() + source_size / 3,
                                source.begin() + std::min(source_size, source_size / 3 + target_size / 2));
    while (target.size() < target_size / 4 * 3) target.push_back(static_cast<uint8_t>(rng()));
    size_t repeated = target.size() / 2;
    while (target.size() < target_size) target.push_back(target[target.size() - repeated]);
    for (PatchGoal goal : kGoals) {
      MadeStep step;
      EXPECT_TRUE(Rebuilds(source, target, goal, &step));
    }
  }
}

// A small change to a large file gives a small step: the matcher finds the
// unchanged parts and the planner copies them.
TEST(MakeStepTest, SmallEditsGiveSmallSteps) {
  std::mt19937_64 rng(11);
  std::vector<uint8_t> source(200000);
  for (uint8_t& byte : source) byte = static_cast<uint8_t>(rng());
  std::vector<uint8_t> target = source;
  target[1000] ^= 0x55;
  target.insert(target.begin() + 150000, 100, 'x');
  target.erase(target.begin() + 50000, target.begin() + 50100);
  for (PatchGoal goal : kGoals) {
    MadeStep step;
    ASSERT_TRUE(Rebuilds(source, target, goal, &step));
    EXPECT_LT(StreamBytes(step.streams), 300);
  }
}

// Shifted pointers: every fourth byte of a block differs by the same amount.
// Smallest once compressed, added bytes turn that into a repeating pattern,
// kept in few copy runs; smallest raw, copy runs between the changed bytes
// leave only those. Each goal wins by its own measure.
TEST(MakeStepTest, ShiftedPointersForEachGoal) {
  std::mt19937_64 rng(12);
  std::vector<uint8_t> source(40000);
  for (uint8_t& byte : source) byte = static_cast<uint8_t>(rng());
  std::vector<uint8_t> target = source;
  for (size_t i = 10000; i < 30000; i += 4) target[i] = static_cast<uint8_t>(target[i] + 16);
  MadeStep compressed;
  MadeStep raw;
  ASSERT_TRUE(Rebuilds(source, target, PatchGoal::kSmallCompressed, &compressed));
  ASSERT_TRUE(Rebuilds(source, target, PatchGoal::kSmallRaw, &raw));
  const std::vector<uint8_t>& literal = compressed.streams.stream[kLiteralStream];
  EXPECT_GE(std::count(literal.begin(), literal.end(), 0), 14000);
  EXPECT_LT(compressed.streams.stream[kControlStream].size(), 100u);
  EXPECT_LT(StreamBytes(raw.streams), StreamBytes(compressed.streams) * 9 / 10);
  EXPECT_LT(EstimatedCost(compressed.streams, ModelCost(compressed.streams.stream[kLiteralStream])),
            EstimatedCost(raw.streams, ModelCost(raw.streams.stream[kLiteralStream])));
}

// Recompiled code: one byte in about a hundred differs (a moved address).
// Smallest once compressed, the region is one copy run followed by added
// chunks, mostly zeros, rather than a copy run per equal stretch, whose
// numbers compress worse than the zeros.
TEST(MakeStepTest, ScatteredChangesBecomeAddedBytes) {
  std::mt19937_64 rng(16);
  std::vector<uint8_t> source(100000);
  for (uint8_t& byte : source) byte = static_cast<uint8_t>(rng());
  std::vector<uint8_t> target = source;
  for (size_t i = 10000; i < 90000; i += 70 + rng() % 60) {
    target[i] = static_cast<uint8_t>(target[i] + 1 + rng() % 8);
  }
  MadeStep step;
  ASSERT_TRUE(Rebuilds(source, target, PatchGoal::kSmallCompressed, &step));
  EXPECT_LT(step.streams.stream[kControlStream].size(), 200u);
  const std::vector<uint8_t>& modes = step.plan.chunk_plain;
  EXPECT_EQ(std::count(modes.begin(), modes.end(), 1), 0);
}

// Smallest raw, a table whose entries differ less from each other than from
// the old table is copied, entry by entry, from the table written so far.
TEST(MakeStepTest, RawCopiesTableEntriesFromTheOutput) {
  std::mt19937_64 rng(15);
  TablePair pair = RelocationTablePair(&rng, 2000);
  MadeStep step;
  ASSERT_TRUE(Rebuilds(pair.old_bytes, pair.new_bytes, PatchGoal::kSmallRaw, &step));
  size_t from_output = 0;
  for (const PlannedRun& run : step.plan.runs) {
    if (run.kind == RunKind::kCopy && run.position >= static_cast<int32_t>(pair.old_bytes.size())) {
      from_output += static_cast<size_t>(run.length);
    }
  }
  EXPECT_GT(from_output, (pair.table_end - pair.table_start) / 2);
}

// Inserted random bytes go into plain chunks, shifted bytes into added ones,
// in one step.
TEST(MakeStepTest, ChunksOfBothModes) {
  std::mt19937_64 rng(13);
  std::vector<uint8_t> source(60000);
  for (uint8_t& byte : source) byte = static_cast<uint8_t>(rng());
  std::vector<uint8_t> target = source;
  for (size_t i = 40000; i < 50000; i += 4) target[i] = static_cast<uint8_t>(target[i] + 3);
  std::vector<uint8_t> inserted(3000);
  for (uint8_t& byte : inserted) byte = static_cast<uint8_t>(rng());
  target.insert(target.begin() + 20000, inserted.begin(), inserted.end());
  MadeStep step;
  ASSERT_TRUE(Rebuilds(source, target, PatchGoal::kSmallCompressed, &step));
  const std::vector<uint8_t>& modes = step.plan.chunk_plain;
  EXPECT_NE(std::count(modes.begin(), modes.end(), 1), 0);
  EXPECT_NE(std::count(modes.begin(), modes.end(), 0), 0);
}

// In a literal run far longer than a chunk, each chunk gets the mode of its
// own bytes: plain where the target's bytes are new, added where they are
// the source's with every fourth byte shifted, right up to the run's end
// (also where the run's last chunk starts in the run's second last window
// of 32640 bytes).
TEST(MakeStepTest, ChunkModesFollowTheirBytesInLongRuns) {
  struct Case {
    size_t size;
    size_t shifted_start, shifted_end;
    std::vector<std::pair<int64_t, int64_t>> fresh;  // new bytes
  };
  const Case cases[] = {{200000, 10000, 150000, {{60000, 62000}, {149000, 150000}}},
                        {65380, 4, 65380, {{65080, 65380}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::mt19937_64 rng(17);
    std::vector<uint8_t> source(c.size);
    for (uint8_t& byte : source) byte = static_cast<uint8_t>(rng());
    std::vector<uint8_t> target = source;
    for (size_t i = c.shifted_start; i < c.shifted_end; i += 4) target[i] = static_cast<uint8_t>(target[i] + 3);
    for (auto [start, end] : c.fresh) {
      for (int64_t i = start; i < end; ++i) target[i] = static_cast<uint8_t>(rng());
    }
    MadeStep step;
    ASSERT_TRUE(Rebuilds(source, target, PatchGoal::kSmallCompressed, &step));
    // -1: all new, 1: none new, 0: both.
    auto kind = [&](int64_t from, int64_t to) {
      int64_t fresh = 0;
      for (auto [start, end] : c.fresh) fresh += std::max<int64_t>(0, std::min(to, end) - std::max(from, start));
      return fresh == to - from ? -1 : fresh == 0 ? 1 : 0;
    };
    int64_t written = 0;
    size_t weighed = 0;
    for (const PlannedRun& run : step.plan.runs) {
      if (run.kind == RunKind::kCopy) written += run.length + run.tail_length;
      if (run.kind != RunKind::kLiteral) continue;
      for (int32_t k = 0; k < ChunkCount(run.length, step.plan.params.chunk_size); ++k) {
        int32_t length = ChunkLength(run.length, step.plan.params.chunk_size, k);
        int bytes = kind(written, written + length);
        bool shifted = written >= static_cast<int64_t>(c.shifted_start) &&
                       written + length <= static_cast<int64_t>(c.shifted_end);
        if (shifted && bytes != 0) {
          EXPECT_EQ(step.plan.chunk_plain[run.first_chunk + k] != 0, bytes < 0) << "chunk at " << written;
          ++weighed;
        }
        written += length;
      }
    }
    EXPECT_GT(weighed, 100u);
  }
}

// Bytes of the skip range are never read: the step rebuilds the target over
// any contents there, even where they match the target.
TEST(MakeStepTest, UnreadRangeIsNeverRead) {
  std::mt19937_64 rng(14);
  std::vector<uint8_t> source(30000);
  for (uint8_t& byte : source) byte = static_cast<uint8_t>(rng());
  std::vector<uint8_t> target = source;
  target[100] ^= 1;
  std::vector<uint8_t> changed = source;
  for (size_t i = 10000; i < 10500; ++i) changed[i] = static_cast<uint8_t>(rng());
  SkipRange unread{10000, 500};
  for (PatchGoal goal : kGoals) {
    MadeStep step;
    std::string error;
    ASSERT_TRUE(MakeStep(source, target, FindAlignedRegions(source, target, Resume(goal), 4), unread, goal, 4, &step,
                         &error));
    std::vector<uint8_t> rebuilt;
    ASSERT_TRUE(ReplayStep(changed, step.plan.params, step.streams,
                           static_cast<uint32_t>(target.size()), &rebuilt, &error)) << error;
    EXPECT_TRUE(rebuilt == target);
  }
}

// The check reads a changed range of the source as other bytes: a step that
// copies or adds to any byte there fails it, one that reads none passes.
TEST(MakeStepTest, ReplayCheckReadsTheChangedRangeAsOtherBytes) {
  std::mt19937_64 rng(15);
  std::vector<uint8_t> source = RandomContent(&rng, 30000);
  std::vector<uint8_t> target = source;
  for (size_t i = 20000; i < 20100; ++i) target[i] = static_cast<uint8_t>(target[i] + 1);  // added to
  struct Case {
    const char* what;
    Unread changed;
    bool rebuilds;
  };
  const Case cases[] = {
      {"none", {}, true},
      {"one copied byte", {15000, 15001}, false},
      {"the bytes added to", {20050, 20060}, false},
      {"the whole source", {0, 30000}, false},
  };
  MadeStep step;
  ASSERT_TRUE(Rebuilds(source, target, PatchGoal::kSmallCompressed, &step));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_EQ(ReplayRebuilds(source, step.plan.params, step.streams, target, &error, c.changed),
              c.rebuilds)
        << error;
  }
}

}  // namespace
}  // namespace trelvan
