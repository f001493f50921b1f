// Finding where the target lines up with the source: a suffix array over the
// source, exact matches grown into approximate ones where most bytes still
// agree, the way binary differs do it.
#ifndef TRELVAN_MAKER_MATCHER_H_
#define TRELVAN_MAKER_MATCHER_H_

#include <cstdint>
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

// The aligned regions of target against source. report(done), when given,
// is called now and then with the target bytes looked at so far.
std::vector<AlignedRegion> FindAlignedRegions(const std::vector<uint8_t>& source,
                                              const std::vector<uint8_t>& target,
                                              void (*report)(int64_t done) = nullptr);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_MATCHER_H_
