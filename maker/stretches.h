// The stretches of the target that a step can copy: the exact runs inside
// the aligned regions, parts of the target that follow an earlier part of
// the target better than the source (self-aligned zones), and repeats of
// earlier target bytes outside the regions.
#ifndef TRELVAN_MAKER_STRETCHES_H_
#define TRELVAN_MAKER_STRETCHES_H_

#include <cstdint>
#include <span>
#include <vector>

#include "maker/matcher.h"

namespace trelvan {

// An inner stretch shorter than this never becomes a copy run (raw: from 3
// bytes on, two one-byte numbers cost less). The first stretch of a region
// is kept however short: its copy sets the alignment that the added bytes
// after it use.
constexpr int64_t kShortestCopy = 4;
constexpr int64_t kRawShortestCopy = 3;

// Repeats shorter than this are left to literal chunks (raw: from 8 bytes
// on, the least the repeat search finds).
constexpr int64_t kShortestRepeat = 32;
constexpr int64_t kRawShortestRepeat = 8;

// Source bytes the step must not read: [start, end).
struct Unread {
  int64_t start = 0;
  int64_t end = 0;

  bool Meets(int64_t from, int64_t to) const { return start < end && from < end && start < to; }
};

// Where the target can be copied from: target[target, target + length)
// equals the source from source on, or, for source at or past the source's
// size, the output written so far.
struct Stretch {
  int64_t target = 0;
  int64_t source = 0;
  int64_t length = 0;
  bool region_start = false;  // the first copy of its region's alignment
};

// Parts of the target that match an earlier part of the target, a fixed
// distance back, better than they match the source: tables whose entries
// follow a pattern (relocations, pointers a step apart) change against the
// source in every entry, but little from one entry to the next.
struct SelfZone {
  int64_t start = 0;
  int64_t end = 0;
  int64_t distance = 0;
};

// The runs of equal bytes inside the aligned regions (every region's first,
// the others from shortest bytes on), found on up to threads threads.
std::vector<Stretch> ExactStretches(std::span<const uint8_t> source,
                                    std::span<const uint8_t> target,
                                    const std::vector<AlignedRegion>& regions, const Unread& unread,
                                    int64_t shortest, int threads);

// The self-aligned zones of the target, in 256-byte blocks.
std::vector<SelfZone> SelfAlignedZones(std::span<const uint8_t> source,
                                       std::span<const uint8_t> target,
                                       const std::vector<AlignedRegion>& regions);

// Puts the exact stretches of the self-aligned zones, as copies from the
// output (none longer than its distance, so that it reads only written
// bytes), in place of the stretches found there before.
void UseSelfStretches(std::span<const uint8_t> target, int64_t source_size,
                      const std::vector<SelfZone>& zones, std::vector<Stretch>* stretches);

// Stretches of the target, outside the aligned regions, that repeat an
// earlier part of the target: copies from the output written so far. A
// repeat that overlaps itself must start at least one copy piece back, or
// as far back as it is long.
std::vector<Stretch> RepeatStretches(std::span<const uint8_t> target,
                                     const std::vector<AlignedRegion>& regions,
                                     int64_t source_size, int64_t shortest);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_STRETCHES_H_
