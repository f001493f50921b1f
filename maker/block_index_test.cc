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

}  // namespace
}  // namespace trelvan
