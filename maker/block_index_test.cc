#include "maker/block_index.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace trelvan {
namespace {

std::vector<int64_t> CandidatesOf(const BlockIndex& index, const uint8_t* window) {
  int64_t positions[BlockIndex::kProbes];
  int count = index.Candidates(WindowHash(window), window, positions);
  return {positions, positions + count};
}

TEST(BlockIndexTest, FindsTheIndexedPositionsWhoseWindowEqualsTheOne) {
  std::mt19937_64 rng(7);
  std::vector<uint8_t> source(size_t{1} << 16);
  for (uint8_t& byte : source) byte = static_cast<uint8_t>(rng());
  // A window that recurs at 20 indexed places, from 1024 on.
  for (int64_t copy = 0; copy < 20; ++copy) {
    std::copy(source.begin(), source.begin() + kBlockWindow, source.begin() + 1024 + 64 * copy);
  }
  BlockIndex index(source);
  ASSERT_EQ(index.stride(), 2);
  std::vector<uint8_t> absent(kBlockWindow, 0xA5);
  struct Case {
    const char* what;
    const uint8_t* window;
    std::vector<int64_t> positions;
  };
  const Case cases[] = {
      {"at an indexed position", source.data() + 40000, {40000}},
      {"the last indexed position", source.data() + source.size() - kBlockWindow, {65520}},
      {"between indexed positions", source.data() + 40001, {}},
      {"nowhere in the source", absent.data(), {}},
      {"recurring: the first places", source.data(), {0, 1024, 1088, 1152, 1216, 1280, 1344, 1408}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CandidatesOf(index, c.window), c.positions);
  }
}

// Ranges of slots filled side by side meet where positions probe past one
// range into the next, and where the last wraps round to slot 0: the table
// must come out as if every position went in in order.
TEST(BlockIndexTest, TheTableIsTheSameForAnyThreadCount) {
  struct Case {
    const char* what;
    int alphabet;  // distinct byte values, fewer for more recurring windows
    int64_t stride;
  };
  const Case cases[] = {
      {"random bytes", 256, 2},
      {"two byte values: each window at many places", 2, 2},
      {"two byte values at a wide stride", 2, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mt19937_64 rng(6);
    std::vector<uint8_t> source(size_t{3} << 17);
    for (uint8_t& byte : source) byte = static_cast<uint8_t>(rng() % c.alphabet);
    BlockIndex in_order(source, c.stride, 1);
    for (int threads : {2, 3, 8, 32}) {
      SCOPED_TRACE(threads);
      EXPECT_TRUE(BlockIndex(source, c.stride, threads) == in_order);
    }
  }
}

}  // namespace
}  // namespace trelvan
