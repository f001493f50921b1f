#include "maker/matcher.h"

#include <divsufsort.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "maker/parallel.h"
#include "maker/progress.h"

namespace trelvan {

namespace {

// The target is aligned in pieces of this size, each on its own; a fixed
// size, so that the regions do not depend on the number of threads.
constexpr int64_t kSegmentSize = int64_t{4} << 20;

// Bytes compared at most when two suffixes are ordered; long equal runs
// (zeros) would otherwise make every search walk them to their end.
constexpr int64_t kCompareLimit = 1 << 16;

int64_t CommonPrefix(const uint8_t* a, int64_t a_length, const uint8_t* b, int64_t b_length) {
  int64_t limit = std::min(a_length, b_length);
  int64_t i = 0;
  while (i + 8 <= limit) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + __builtin_ctzll(x ^ y) / 8;
    i += 8;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

struct SourceIndex {
  const std::vector<uint8_t>* source = nullptr;
  std::vector<saidx_t> suffixes;
};

// Longest match of pattern in the source; its position in *position.
int64_t LongestMatch(const SourceIndex& index, const uint8_t* pattern, int64_t pattern_length,
                     int64_t* position) {
  const std::vector<uint8_t>& source = *index.source;
  int64_t source_size = static_cast<int64_t>(source.size());
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(index.suffixes.size()) - 1;
  while (high - low > 1) {
    int64_t middle = low + (high - low) / 2;
    int64_t at = index.suffixes[middle];
    int64_t count = std::min({source_size - at, pattern_length, kCompareLimit});
    if (std::memcmp(source.data() + at, pattern, count) < 0) {
      low = middle;
    } else {
      high = middle;
    }
  }
  int64_t best = -1;
  for (int64_t candidate : {low, high}) {
    int64_t at = index.suffixes[candidate];
    int64_t length = CommonPrefix(source.data() + at, source_size - at, pattern, pattern_length);
    if (length > best) {
      best = length;
      *position = at;
    }
  }
  return best;
}

// The aligned regions of target[segment_start, segment_end): matches end
// inside the segment, and its first region is grown from the segment's
// start at the source's same position.
void AlignSegment(const SourceIndex& index, const std::vector<uint8_t>& target,
                  int64_t segment_start, int64_t segment_end, std::atomic<int64_t>* scanned,
                  std::vector<AlignedRegion>* regions) {
  const std::vector<uint8_t>& source = *index.source;
  int64_t old_size = static_cast<int64_t>(source.size());
  int64_t new_size = segment_end;
  const uint8_t* old_bytes = source.data();
  const uint8_t* new_bytes = target.data();

  int64_t scan = segment_start;
  int64_t length = 0;
  int64_t position = 0;
  int64_t last_scan = segment_start;
  int64_t last_position = std::min(segment_start, old_size);
  int64_t last_offset = last_position - last_scan;
  int64_t reported = segment_start;
  while (scan < new_size) {
    int64_t old_score = 0;
    int64_t scored = scan += length;
    for (; scan < new_size; ++scan) {
      if (scan >= reported + (1 << 20)) {
        ReportProgress(*scanned += scan - reported);
        reported = scan;
      }
      length = LongestMatch(index, new_bytes + scan, new_size - scan, &position);
      for (; scored < scan + length; ++scored) {
        if (scored + last_offset < old_size && old_bytes[scored + last_offset] == new_bytes[scored]) {
          ++old_score;
        }
      }
      if ((length == old_score && length != 0) || length > old_score + 8) break;
      if (scan + last_offset < old_size && old_bytes[scan + last_offset] == new_bytes[scan]) {
        --old_score;
      }
    }
    if (length == old_score && scan != new_size) continue;

    // Grow the previous match forward and this one backward while more than
    // half of the bytes agree, then split any overlap where it scores best.
    int64_t forward = 0;
    for (int64_t i = 0, same = 0, best = 0; last_scan + i < scan && last_position + i < old_size;) {
      if (old_bytes[last_position + i] == new_bytes[last_scan + i]) ++same;
      ++i;
      if (same * 2 - i > best * 2 - forward) {
        best = same;
        forward = i;
      }
    }
    int64_t backward = 0;
    if (scan < new_size) {
      for (int64_t i = 1, same = 0, best = 0; scan >= last_scan + i && position >= i; ++i) {
        if (old_bytes[position - i] == new_bytes[scan - i]) ++same;
        if (same * 2 - i > best * 2 - backward) {
          best = same;
          backward = i;
        }
      }
    }
    if (last_scan + forward > scan - backward) {
      int64_t overlap = (last_scan + forward) - (scan - backward);
      int64_t split = 0;
      for (int64_t i = 0, same = 0, best = 0; i < overlap; ++i) {
        if (new_bytes[last_scan + forward - overlap + i] ==
            old_bytes[last_position + forward - overlap + i]) {
          ++same;
        }
        if (new_bytes[scan - backward + i] == old_bytes[position - backward + i]) --same;
        if (same > best) {
          best = same;
          split = i + 1;
        }
      }
      forward += split - overlap;
      backward -= split;
    }
    if (forward > 0) regions->push_back({last_scan, last_position, forward});
    last_scan = scan - backward;
    last_position = position - backward;
    last_offset = position - scan;
  }
  ReportProgress(*scanned += new_size - reported);
}

}  // namespace

std::vector<AlignedRegion> FindAlignedRegions(const std::vector<uint8_t>& source,
                                              const std::vector<uint8_t>& target, int threads) {
  int64_t old_size = static_cast<int64_t>(source.size());
  int64_t new_size = static_cast<int64_t>(target.size());
  if (old_size == 0 || new_size == 0) return {};
  SourceIndex index;
  index.source = &source;
  index.suffixes.resize(source.size());
  // The sort fails only when its own work space cannot be had.
  if (divsufsort(source.data(), index.suffixes.data(), static_cast<saidx_t>(old_size)) != 0) {
    throw std::bad_alloc();
  }
  int segments = static_cast<int>((new_size + kSegmentSize - 1) / kSegmentSize);
  std::vector<std::vector<AlignedRegion>> found(segments);
  std::atomic<int64_t> scanned{0};
  ParallelFor(segments, threads, [&](int s) {
    AlignSegment(index, target, s * kSegmentSize, std::min(new_size, (s + 1) * kSegmentSize),
                 &scanned, &found[s]);
  });
  std::vector<AlignedRegion> regions;
  for (const std::vector<AlignedRegion>& part : found) regions.insert(regions.end(), part.begin(), part.end());
  return regions;
}

}  // namespace trelvan
