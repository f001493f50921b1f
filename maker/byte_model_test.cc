#include "maker/byte_model.h"

#include <gtest/gtest.h>

#include <random>

namespace trelvan {
namespace {

// The cost one byte at a time, without the shortcut for repeated bytes.
int64_t CostByByte(const std::vector<uint8_t>& bytes) {
  ByteModel model;
  int64_t cost = 0;
  for (uint8_t byte : bytes) cost += model.Cost(byte);
  return cost;
}

// A run of one repeated byte costs a match at its start and at every
// longest match, however it is counted: a byte at a time, or eight at once.
TEST(ByteModelTest, RepeatsCostTheSameCountedAtOnce) {
  struct Case {
    size_t zeros_before;  // a run the model starts in
    uint8_t byte;
    size_t run;
  };
  const Case cases[] = {{0, 0, 8},  {0, 0, 1000}, {3, 7, 1},   {0, 9, 2},   {0, 9, 3},
                        {0, 9, 4},  {5, 9, 8},    {0, 9, 272}, {0, 9, 273}, {0, 9, 274},
                        {0, 9, 546}, {0, 9, 547}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.zeros_before << " zeros, then " << c.run << " of " << int{c.byte});
    std::vector<uint8_t> bytes(c.zeros_before, 0);
    bytes.push_back(0x55);
    bytes.push_back(c.byte);
    ByteModel model;
    int64_t cost = 0;
    for (uint8_t byte : bytes) cost += model.Cost(byte);
    ASSERT_TRUE(model.Repeats(c.byte));
    cost += model.CostOfRepeats(static_cast<int64_t>(c.run));
    bytes.insert(bytes.end(), c.run, c.byte);
    EXPECT_EQ(cost, CostByByte(bytes));
    // The model goes on from the same history: the byte before the run
    // costs little while it is among the last four.
    EXPECT_EQ(model.Cost(0x55), c.run + 1 < 4 ? kNearRepeatCost : kFullByteCost);
  }
}

TEST(ByteModelTest, StreamCostMatchesCostByByte) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < 5000) {
      uint8_t byte = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
      bytes.insert(bytes.end(), 1 + rng() % 600 * (rng() % 2), byte);
    }
    EXPECT_EQ(ModelCost(bytes), CostByByte(bytes));
  }
  EXPECT_EQ(ModelCost(std::vector<uint8_t>(2000, 0)),
            kRunStartCost + 2000 / kLongestMatch * kRunMatchCost);
}

}  // namespace
}  // namespace trelvan
