// Finding where the target lines up with the source: exact matches found
// through a block index of the source (maker/block_index.h), grown into
// approximate ones where most bytes still agree, the way binary differs do
// it. Time and memory grow in proportion to the files' sizes.
#ifndef TRELVAN_MAKER_MATCHER_H_
#define TRELVAN_MAKER_MATCHER_H_

#include <cstdint>
#include <span>
#include <vector>

namespace trelvan {

// target[target_start, target_start + length) lines up with the source from
// source_start on: many of its bytes equal the source's, the others are near
// them. Regions come in ascending target order and do not overlap.
struct AlignedRegion {
  int64_t target_start = 0;
  int64_t source_start = 0;
  int64_t length = 0;
};

// How many equal bytes take the last match's diagonal up again where the
// target has moved off it: few keep a region together through code whose
// addresses changed (smaller once compressed), more leave room for matches
// elsewhere (smaller as stored).
inline constexpr int64_t kResumeForCompressed = 4;
inline constexpr int64_t kResumeForRaw = 8;

// The aligned regions of target against source, found on up to threads
// threads (the regions are the same for any number). Reports the target
// bytes looked at to the progress bar now and then.
std::vector<AlignedRegion> FindAlignedRegions(std::span<const uint8_t> source,
                                              std::span<const uint8_t> target,
                                              int64_t resume_length, int threads);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_MATCHER_H_
