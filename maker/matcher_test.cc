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
    int64_t stride = BlockIndex(source, static_cast<int64_t>(source.size())).stride();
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

// Regions grow over changed bytes while most bytes still agree, and stop
// where fewer do: every byte of a stretch that mostly agrees is in a region
// on its diagonal, nearly none of an inserted stretch is, though two bytes
// in five of it agree with the source that the first region would go on in.
TEST(FindAlignedRegionsTest, RegionsGrowOverChangesAndStopAtOtherBytes) {
  std::mt19937_64 rng(5);
  std::vector<uint8_t> source = RandomBytes(&rng, 50000);
  std::vector<uint8_t> target = source;
  for (size_t i = 10000; i < 14000; i += 3 + rng() % 4) target[i] = static_cast<uint8_t>(target[i] + 1);
  for (size_t i = 32000; i < 40000; i += 2 + rng() % 3) target[i] = static_cast<uint8_t>(target[i] ^ 0x80);
  std::vector<uint8_t> inserted(source.begin() + 20000, source.begin() + 30000);
  for (uint8_t& byte : inserted) {
    if (rng() % 5 >= 2) byte = static_cast<uint8_t>(byte + 1 + rng() % 255);
  }
  target.insert(target.begin() + 20000, inserted.begin(), inserted.end());
  for (int64_t resume : {kResumeForCompressed, kResumeForRaw}) {
    std::vector<AlignedRegion> regions = FindAlignedRegions(source, target, resume, 2);
    std::vector<int> covered(target.size(), 0);
    for (const AlignedRegion& region : regions) {
      int64_t shift = region.target_start < 25000 ? 0 : 10000;
      EXPECT_EQ(region.source_start, region.target_start - shift) << region.target_start;
      for (int64_t i = region.target_start; i < region.target_start + region.length; ++i) covered[i] = 1;
    }
    EXPECT_EQ(std::count(covered.begin(), covered.begin() + 20000, 1), 20000);
    EXPECT_LE(std::count(covered.begin() + 20000, covered.begin() + 30000, 1), 200);
    EXPECT_EQ(std::count(covered.begin() + 30000, covered.end(), 1), 30000);
  }
}

}  // namespace
}  // namespace trelvan
