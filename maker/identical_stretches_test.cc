#include "maker/identical_stretches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace trelvan {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes RandomBytes(std::mt19937_64* rng, size_t size) {
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((*rng)());
  return bytes;
}

constexpr int64_t kPiece = int64_t{64} << 10;

// Each case's target and the bytes the stretches must cover, by target
// position: -1 for a byte no stretch may cover, else the source position
// the covering stretch must line it up with.
struct Case {
  const char* what;
  Bytes target;
  std::vector<int64_t> lined_up;
};

// The stretches equal the source, come in order, do not overlap nor cross
// a piece, and are the same on any number of threads; every byte a case
// names is covered as it says.
TEST(IdenticalStretchesTest, FindsTheLongStretchesThatEqualTheSource) {
  std::mt19937_64 rng(11);
  Bytes source = RandomBytes(&rng, size_t{1} << 20);
  std::vector<Case> cases;
  {
    // None in the first block of a piece, whose search starts without a
    // diagonal to follow.
    Case c{"a byte changed every few kilobytes", source, {}};
    c.lined_up.resize(source.size());
    for (size_t i = 0; i < source.size(); ++i) c.lined_up[i] = static_cast<int64_t>(i);
    for (size_t i = 700; i < source.size(); i += 1000 + rng() % 4000) {
      if (static_cast<int64_t>(i) % kPiece < kLargeBlock) continue;
      c.target[i] = static_cast<uint8_t>(c.target[i] + 1);
      c.lined_up[i] = -1;
    }
    cases.push_back(c);
  }
  {
    // Bytes of its own, then a stretch from the middle of the source that
    // starts off its blocks.
    Case c{"a moved stretch between other bytes", RandomBytes(&rng, 5000), {}};
    c.lined_up.assign(c.target.size(), -1);
    const int64_t from = 300001;
    const int64_t length = 3 * kLargeBlock;
    for (int64_t i = 0; i < length; ++i) c.lined_up.push_back(from + i);
    c.target.insert(c.target.end(), source.begin() + from, source.begin() + from + length);
    Bytes own = RandomBytes(&rng, 7000);
    c.target.insert(c.target.end(), own.begin(), own.end());
    c.lined_up.resize(c.target.size(), -1);
    cases.push_back(c);
  }
  cases.push_back({"bytes of its own", RandomBytes(&rng, 200000), std::vector<int64_t>(200000, -1)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<IdenticalStretch> stretches = IdenticalStretches(source, c.target, kPiece, 1);
    std::vector<int64_t> found(c.target.size(), -1);
    int64_t end = 0;
    for (const IdenticalStretch& stretch : stretches) {
      EXPECT_GE(stretch.target, end);
      end = stretch.target + stretch.length;
      EXPECT_EQ(stretch.target / kPiece, (end - 1) / kPiece) << stretch.target;
      ASSERT_TRUE(std::equal(c.target.begin() + stretch.target, c.target.begin() + end,
                             source.begin() + stretch.source));
      for (int64_t i = 0; i < stretch.length; ++i) found[stretch.target + i] = stretch.source + i;
    }
    auto differ = std::mismatch(found.begin(), found.end(), c.lined_up.begin());
    EXPECT_TRUE(differ.first == found.end()) << "at " << differ.first - found.begin() << ": "
                                         << *differ.first << " for " << *differ.second;
    std::vector<IdenticalStretch> threaded = IdenticalStretches(source, c.target, kPiece, 4);
    ASSERT_EQ(threaded.size(), stretches.size());
    for (size_t i = 0; i < stretches.size(); ++i) {
      EXPECT_EQ(threaded[i].target, stretches[i].target);
      EXPECT_EQ(threaded[i].source, stretches[i].source);
      EXPECT_EQ(threaded[i].length, stretches[i].length);
    }
  }
}

}  // namespace
}  // namespace trelvan
