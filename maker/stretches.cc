#include "maker/stretches.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "maker/common_prefix.h"
#include "maker/parallel.h"

namespace trelvan {

namespace {

constexpr int64_t kSelfBlock = 256;
constexpr int kSelfHashBits = 18;

// The bits of a position index over the target, at most `most`: a small
// target gets a table of at least four buckets per position (and no fewer
// than 1024), so that it does not pay for filling a table sized for the
// largest.
int HashBitsFor(int64_t target_size, int most) {
  const int wanted = static_cast<int>(std::bit_width(static_cast<uint64_t>(target_size))) + 2;
  return std::clamp(wanted, 10, most);
}
constexpr size_t kSelfCandidates = 16;
constexpr int64_t kShortestSelfDistance = 8;
// Tenths of a byte: a differing byte, the copy run that each cluster of
// differing bytes starts, and leaving the source and coming back to it.
constexpr int64_t kDifferingByteCost = 10;
constexpr int64_t kClusterCost = 25;
constexpr int64_t kSwitchCost = 70;

// Modelled raw cost of a block whose bytes differ where differs(i) holds.
template <typename Differs>
int64_t BlockCost(int64_t length, Differs differs) {
  int64_t cost = 0;
  int64_t same_run = kRawShortestCopy;
  for (int64_t i = 0; i < length; ++i) {
    if (!differs(i)) {
      ++same_run;
      continue;
    }
    cost += kDifferingByteCost + (same_run >= kRawShortestCopy ? kClusterCost : 0);
    same_run = 0;
  }
  return cost;
}

// Regions are searched for their exact stretches in pieces of whole
// regions: a piece ends with the region that brings it to this many
// regions or target bytes. The pieces follow from the regions alone, so
// that the stretches do not depend on the number of threads.
constexpr size_t kRegionsPerPiece = 4096;
constexpr int64_t kBytesPerPiece = int64_t{1} << 20;

// Adds the runs of equal bytes inside the region, stopping short of the
// unread range, to *stretches.
void AddExactStretches(std::span<const uint8_t> source, std::span<const uint8_t> target,
                       const AlignedRegion& region, const Unread& unread, int64_t shortest,
                       std::vector<Stretch>* stretches) {
  const uint8_t* old_bytes = source.data() + region.source_start;
  const uint8_t* new_bytes = target.data() + region.target_start;
  bool first = true;
  for (int64_t i = 0; i < region.length;) {
    int64_t at = region.source_start + i;
    int64_t limit = region.length;
    if (unread.Meets(at, at + 1)) {
      limit = i;
    } else if (unread.start < unread.end && at < unread.start) {
      limit = std::min(limit, i + (unread.start - at));
    }
    int64_t end = i + CommonPrefix(old_bytes + i, limit - i, new_bytes + i, limit - i);
    if (end == i) {
      ++i;
      continue;
    }
    if (first || end - i >= shortest) {
      stretches->push_back({region.target_start + i, region.source_start + i, end - i, first});
      first = false;
    }
    i = end;
  }
}

constexpr int kRepeatHashBits = 20;

// A target position noted by the repeat search, with a check of the eight
// bytes there: most positions that share a bucket differ in it, and are
// passed over without reading the target far back.
struct NotedPosition {
  int32_t position = -1;
  uint32_t check = 0;
};

uint32_t WordCheck(uint64_t word) { return static_cast<uint32_t>(word ^ (word >> 32)); }
constexpr int64_t kCopyPiece = 1000;  // the decoder copies in pieces of this size

}  // namespace

std::vector<Stretch> ExactStretches(std::span<const uint8_t> source,
                                    std::span<const uint8_t> target,
                                    const std::vector<AlignedRegion>& regions, const Unread& unread,
                                    int64_t shortest, int threads) {
  std::vector<size_t> piece_starts;
  int64_t bytes = 0;
  for (size_t r = 0; r < regions.size(); ++r) {
    if (piece_starts.empty() || r - piece_starts.back() == kRegionsPerPiece || bytes >= kBytesPerPiece) {
      piece_starts.push_back(r);
      bytes = 0;
    }
    bytes += regions[r].length;
  }
  piece_starts.push_back(regions.size());
  int pieces = static_cast<int>(piece_starts.size()) - 1;
  std::vector<std::vector<Stretch>> found(pieces);
  ParallelFor(pieces, threads, [&](int piece) {
    for (size_t r = piece_starts[piece]; r < piece_starts[piece + 1]; ++r) {
      AddExactStretches(source, target, regions[r], unread, shortest, &found[piece]);
    }
  });
  std::vector<Stretch> stretches;
  for (const std::vector<Stretch>& part : found) stretches.insert(stretches.end(), part.begin(), part.end());
  return stretches;
}

std::vector<SelfZone> SelfAlignedZones(std::span<const uint8_t> source,
                                       std::span<const uint8_t> target,
                                       const std::vector<AlignedRegion>& regions) {
  int64_t target_size = static_cast<int64_t>(target.size());
  // Which bytes of a block differ from the source they are aligned with;
  // a byte outside every region differs.
  std::array<uint8_t, kSelfBlock> differs;
  size_t region = 0;
  auto source_differs = [&](int64_t block) {
    differs.fill(1);
    while (region < regions.size() && regions[region].target_start + regions[region].length <= block) {
      ++region;
    }
    for (size_t r = region; r < regions.size() && regions[r].target_start < block + kSelfBlock; ++r) {
      int64_t from = std::max(block, regions[r].target_start);
      int64_t to = std::min(block + kSelfBlock, regions[r].target_start + regions[r].length);
      for (int64_t x = from; x < to; ++x) {
        differs[x - block] = source[regions[r].source_start + x - regions[r].target_start] != target[x];
      }
    }
  };
  const int hash_bits = HashBitsFor(target_size, kSelfHashBits);
  std::vector<int32_t> latest(size_t{1} << hash_bits, -1);
  auto bucket = [&](int64_t at) {
    uint32_t word;
    std::memcpy(&word, target.data() + at, sizeof word);
    return static_cast<size_t>((word * 2654435761u) >> (32 - hash_bits));
  };
  std::vector<SelfZone> zones;
  std::vector<int64_t> candidates;
  for (int64_t block = 0; block + kSelfBlock <= target_size; block += kSelfBlock) {
    source_differs(block);
    int64_t best_cost = BlockCost(kSelfBlock, [&](int64_t i) { return differs[i] != 0; });
    int64_t best_distance = 0;
    candidates.clear();
    // A block that follows the source throughout costs nothing: no earlier
    // part of the target does better.
    for (int64_t i = 0; best_cost > 0 && i < kSelfBlock && candidates.size() < kSelfCandidates; ++i) {
      int64_t earlier = latest[bucket(block + i)];
      int64_t distance = block + i - earlier;
      if (earlier < 0 || distance < kShortestSelfDistance || distance > block ||
          std::find(candidates.begin(), candidates.end(), distance) != candidates.end()) {
        continue;
      }
      candidates.push_back(distance);
    }
    for (int64_t distance : candidates) {
      const uint8_t* now = target.data() + block;
      const uint8_t* back = now - distance;
      int64_t cost = BlockCost(kSelfBlock, [&](int64_t i) { return now[i] != back[i]; });
      bool continues = !zones.empty() && zones.back().end == block &&
                       zones.back().distance == distance;
      if (cost + (continues ? 0 : kSwitchCost) < best_cost) {
        best_cost = cost;
        best_distance = distance;
      }
    }
    for (int64_t i = 0; i + 4 <= kSelfBlock; ++i) latest[bucket(block + i)] = static_cast<int32_t>(block + i);
    if (best_distance == 0) continue;
    if (!zones.empty() && zones.back().end == block && zones.back().distance == best_distance) {
      zones.back().end += kSelfBlock;
    } else {
      zones.push_back({block, block + kSelfBlock, best_distance});
    }
  }
  return zones;
}

void UseSelfStretches(std::span<const uint8_t> target, int64_t source_size,
                      const std::vector<SelfZone>& zones, std::vector<Stretch>* stretches) {
  size_t zone = 0;
  size_t outside = 0;
  for (Stretch stretch : *stretches) {
    while (zone < zones.size() && zones[zone].end <= stretch.target) ++zone;
    if (zone < zones.size() && stretch.target >= zones[zone].start) continue;
    if (zone < zones.size()) {
      stretch.length = std::min(stretch.length, zones[zone].start - stretch.target);
    }
    (*stretches)[outside++] = stretch;
  }
  std::vector<Stretch> inside;
  for (const SelfZone& self : zones) {
    bool first = true;
    for (int64_t x = self.start; x < self.end;) {
      int64_t end = x;
      while (end < self.end && end - x < self.distance && target[end] == target[end - self.distance]) {
        ++end;
      }
      if (end - x >= kRawShortestCopy || (first && end > x)) {
        inside.push_back({x, source_size + x - self.distance, end - x, first});
        first = false;
      }
      x = end > x ? end : x + 1;
    }
  }
  // Merged from the back, in the room the removed stretches left.
  stretches->resize(outside + inside.size());
  size_t from_outside = outside;
  size_t from_inside = inside.size();
  for (size_t to = stretches->size(); to > 0; --to) {
    bool take_inside = from_inside > 0 &&
                       (from_outside == 0 ||
                        inside[from_inside - 1].target > (*stretches)[from_outside - 1].target);
    (*stretches)[to - 1] = take_inside ? inside[--from_inside] : (*stretches)[--from_outside];
  }
}

std::vector<Stretch> RepeatStretches(std::span<const uint8_t> target,
                                     const std::vector<AlignedRegion>& regions,
                                     int64_t source_size, int64_t shortest) {
  std::vector<Stretch> repeats;
  int64_t target_size = static_cast<int64_t>(target.size());
  const int hash_bits = HashBitsFor(target_size, kRepeatHashBits);
  std::vector<NotedPosition> latest(size_t{1} << hash_bits);
  auto word_at = [&](int64_t at) {
    uint64_t word;
    std::memcpy(&word, target.data() + at, sizeof word);
    return word;
  };
  auto bucket = [&](uint64_t word) {
    return static_cast<size_t>((word * 0x9E3779B97F4A7C15ULL) >> (64 - hash_bits));
  };
  auto note = [&](int64_t at, uint64_t word) {
    latest[bucket(word)] = {static_cast<int32_t>(at), WordCheck(word)};
  };
  // A repeat lies in a gap between the regions at least shortest long: the
  // search ends with the last of them.
  int64_t search_end = 0;
  int64_t gap_start = 0;
  for (const AlignedRegion& aligned : regions) {
    if (aligned.target_start - gap_start >= shortest) search_end = aligned.target_start;
    gap_start = std::max(gap_start, aligned.target_start + aligned.length);
  }
  if (target_size - gap_start >= shortest) search_end = target_size;
  size_t region = 0;
  for (int64_t x = 0; x + shortest <= search_end;) {
    while (region < regions.size() && regions[region].target_start + regions[region].length <= x) {
      ++region;
    }
    bool in_gap = region == regions.size() || x < regions[region].target_start;
    int64_t gap_end = region < regions.size() ? regions[region].target_start : target_size;
    if (!in_gap) {
      // Inside a region the positions are only noted, in order; the buckets
      // are worked out ahead, so that their fetches from memory overlap.
      int64_t stop = std::min(regions[region].target_start + regions[region].length,
                              target_size - shortest + 1);
      constexpr int64_t kAhead = 16;
      uint64_t words[kAhead];
      for (int64_t ahead = x; ahead < std::min(x + kAhead, stop); ++ahead) {
        words[ahead % kAhead] = word_at(ahead);
      }
      for (; x < stop; ++x) {
        uint64_t word = words[x % kAhead];
        if (x + kAhead < stop) {
          words[x % kAhead] = word_at(x + kAhead);
          __builtin_prefetch(&latest[bucket(words[x % kAhead])], 1);
        }
        note(x, word);
      }
      continue;
    }
    uint64_t word = word_at(x);
    NotedPosition noted = latest[bucket(word)];
    note(x, word);
    int64_t earlier = noted.position;
    // Eight bytes that differ from those noted, far enough back, start no
    // repeat: it would be shorter than eight bytes and than its distance.
    if (earlier < 0 || (noted.check != WordCheck(word) && x - earlier >= 8 && shortest >= 8)) {
      ++x;
      continue;
    }
    auto common = [&](int64_t from) {
      return CommonPrefix(target.data() + from, gap_end - x, target.data() + x, gap_end - x);
    };
    int64_t length = common(earlier);
    int64_t distance = x - earlier;
    if (distance < std::min(length, kCopyPiece)) {
      // A run with a short period: the same bytes lie whole periods further
      // back, far enough for one long copy, when the run began there.
      int64_t further = x - (kCopyPiece + distance - 1) / distance * distance;
      int64_t further_length = further >= 0 ? common(further) : 0;
      if (further_length > distance) {
        earlier = further;
        length = further_length;
      } else {
        length = distance;
      }
    }
    if (length < shortest) {
      ++x;
      continue;
    }
    repeats.push_back({x, source_size + earlier, length, true});
    for (int64_t end = x + length; ++x < end && x + shortest <= target_size;) note(x, word_at(x));
  }
  return repeats;
}

}  // namespace trelvan
