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

// A target equal to its source but for one piece: the long identical
// stretches are found first, and short copies from anywhere in the source
// still in the piece between them, each on its own diagonal.
TEST(FindAlignedRegionsTest, FindsShortCopiesBetweenLongIdenticalStretches) {
  std::mt19937_64 rng(9);
  std::vector<uint8_t> source = RandomBytes(&rng, size_t{2} << 20);
  std::vector<uint8_t> target = source;
  const int64_t changed_start = 700000;
  std::vector<Copied> copies;
  int64_t at = changed_start;
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> own = RandomBytes(&rng, 1 + rng() % 200);
    std::copy(own.begin(), own.end(), target.begin() + at);
    at += static_cast<int64_t>(own.size());
    int64_t length = 24 + static_cast<int64_t>(rng() % 100);
    int64_t from = static_cast<int64_t>(rng() % (source.size() - length));
    std::copy(source.begin() + from, source.begin() + from + length, target.begin() + at);
    copies.push_back({at, from, length});
    at += length;
  }
  std::vector<AlignedRegion> regions = FindAlignedRegions(source, target, kResumeForCompressed, 3);
  for (const Copied& copy : copies) {
    EXPECT_TRUE(Covered(regions, copy)) << copy.target << " from " << copy.source << ", "
                                        << copy.length << " bytes";
  }
  EXPECT_TRUE(Covered(regions, {0, 0, changed_start}));
  EXPECT_TRUE(Covered(regions, {at + 1, at + 1, static_cast<int64_t>(target.size()) - at - 1}));
}

}  // namespace
}  // namespace trelvan
