#include "maker/standalone_step.h"

#include <gtest/gtest.h>

#include <random>

#include "maker/random_edits.h"
#include "maker/step_replay.h"

namespace trelvan {
namespace {

using Bytes = std::vector<uint8_t>;

// The step's output over another source of the same size: other bytes, or
// none when the replay fails.
Bytes OutputOverOtherSource(const Bytes& source, const MadeStep& step, uint32_t output_size) {
  Bytes other = source;
  for (uint8_t& byte : other) byte = static_cast<uint8_t>(~byte);
  Bytes output;
  std::string error;
  if (!ReplayStep(other, step.plan.params, step.streams, output_size, &output, &error)) {
    ADD_FAILURE() << error;
  }
  return output;
}

// Sizes around the limits where control numbers gain a byte, on either
// side: the step's numbers depend on the sizes only.
const std::pair<size_t, size_t> kSizes[] = {{0, 0},         {0, 1},         {1, 0},
                                            {0, 70000},     {3, 1000},      {255, 256},
                                            {70000, 65535}, {65536, 16},    {1000, 200000},
                                            {200000, 1000}, {16777216, 99}, {5, 16777217}};

TEST(StandaloneStepTest, LiteralStepWritesTheTargetFromAnySourceOfItsSize) {
  std::mt19937_64 rng(3);
  for (auto [source_size, target_size] : kSizes) {
    SCOPED_TRACE(testing::Message() << source_size << " to " << target_size);
    Bytes source = RandomContent(&rng, source_size);
    Bytes target = RandomContent(&rng, target_size);
    MadeStep step;
    std::string error;
    ASSERT_TRUE(MakeLiteralStep(source, target, &step, &error)) << error;
    EXPECT_TRUE(OutputOverOtherSource(source, step, static_cast<uint32_t>(target_size)) == target);
    // Little besides the bytes themselves: a number and a bit per chunk.
    EXPECT_LE(StreamBytes(step.streams), static_cast<int64_t>(target_size + target_size / 2040 + 8));
  }
}

TEST(StandaloneStepTest, StandInHasTheSizeAskedForFromAnySourceOfItsSize) {
  std::mt19937_64 rng(4);
  for (auto [source_size, output_size] : kSizes) {
    SCOPED_TRACE(testing::Message() << source_size << " to " << output_size);
    Bytes source = RandomContent(&rng, source_size);
    MadeStep step;
    Bytes stand_in;
    std::string error;
    ASSERT_TRUE(MakeStandInStep(source, static_cast<uint32_t>(output_size), &step, &stand_in, &error))
        << error;
    EXPECT_EQ(stand_in.size(), output_size);
    EXPECT_EQ(OutputOverOtherSource(source, step, static_cast<uint32_t>(output_size)).size(),
              output_size);
    // A copy, then copies that double what is written: a few dozen bytes.
    EXPECT_LE(StreamBytes(step.streams), 200);
  }
}

}  // namespace
}  // namespace trelvan
