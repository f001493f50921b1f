#include "maker/matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "maker/block_index.h"

namespace trelvan {
namespace {

std::vector<uint8_t> RandomBytes(std::mt19937_64* rng, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t value = (*rng)();
    for (size_t j = i; j < std::min(size, i + 8); ++j, value >>= 8) bytes[j] = static_cast<uint8_t>(value);
  }
  return bytes;
}

// Where the target copies a stretch of the source.
struct Copied {
  int64_t target = 0;
  int64_t source = 0;
  int64_t length = 0;
};

// True when one region lines the whole copy up with its source.
bool Covered(const std::vector<AlignedRegion>& regions, const Copied& copy) {
  for (const AlignedRegion& region : regions) {
    if (region.target_start <= copy.target &&
        copy.target + copy.length <= region.target_start + region.length &&
        region.source_start - region.target_start == copy.source - copy.target) {
      return true;
    }
  }
  return false;
}

// Every stretch of the source copied into the target, however short down to
// the block index's window and stride, from anywhere in the source, in any
// order, between bytes of its own, is found on its own diagonal: for small
// sources and for sources large enough to be indexed at a wider stride.
TEST(FindAlignedRegionsTest, FindsEveryCopyLongerThanTheIndexedWindow) {
  for (size_t source_size : {size_t{300000}, size_t{72} << 20}) {
    SCOPED_TRACE(source_size);
    std::mt19937_64 rng(source_size);
    std::vector<uint8_t> source = RandomBytes(&rng, source_size);
    int64_t stride = BlockIndex(source).stride();
    EXPECT_EQ(stride, source_size > (size_t{64} << 20) ? 4 : 2);
    std::vector<uint8_t> target;
    std::vector<Copied> copies;
    for (int i = 0; i < 400; ++i) {
      std::vector<uint8_t> own = RandomBytes(&rng, 1 + rng() % 300);
      target.insert(target.end(), own.begin(), own.end());
      int64_t length = kBlockWindow + stride - 1 + static_cast<int64_t>(rng() % 200);
      int64_t from = static_cast<int64_t>(rng() % (source_size - length));
      copies.push_back({static_cast<int64_t>(target.size()), from, length});
      target.insert(target.end(), source.begin() + from, source.begin() + from + length);
    }
    std::vector<AlignedRegion> regions = FindAlignedRegions(source, target, kResumeForRaw, 3);
    for (const Copied& copy : copies) {
      EXPECT_TRUE(Covered(regions, copy)) << copy.target << " from " << copy.source << ", "
                                          << copy.length << " bytes";
    }
    for (size_t r = 1; r < regions.size(); ++r) {
      EXPECT_LE(regions[r - 1].target_start + regions[r - 1].length, regions[r].target_start);
    }
  }
}

}  // namespace
}  // namespace trelvan
