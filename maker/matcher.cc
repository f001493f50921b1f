#include "maker/matcher.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "maker/block_index.h"
#include "maker/common_prefix.h"
#include "maker/identical_stretches.h"
#include "maker/input_file.h"
#include "maker/parallel.h"
#include "maker/progress.h"

namespace trelvan {

namespace {

// The target is aligned in pieces of this size, each on its own; a fixed
// size, so that the regions do not depend on the number of threads.
constexpr int64_t kSegmentSize = int64_t{4} << 20;

// Bytes compared at most while the block index's candidates for a position
// are weighed; long equal runs (zeros) would otherwise be walked once per
// candidate. The one chosen is then grown to its end.
constexpr int64_t kCompareLimit = 1 << 16;

// An exact match: target[target, target + length) equals the source from
// source on.
struct Match {
  int64_t target = 0;
  int64_t source = 0;
  int64_t length = 0;
};

// The identical stretches are kept when they cover all but this fraction
// of the target at most.
constexpr int64_t kMostlyIdentical = 16;

// The fine search is left out where its index would be sparser than this.
constexpr int64_t kSparsestStride = kLargeBlock / 8;

// The stride of an index for searching little of a target beside a large
// source: an index costs about as much as its positions, a search as its
// bytes, and so about kPositionsPerSearched positions are indexed for each
// byte searched.
constexpr int64_t kPositionsPerSearched = 8;
int64_t SparseStride(int64_t source_size, int64_t searched) {
  int64_t stride = kLeastStride;
  while (source_size / stride > kPositionsPerSearched * searched) stride *= 2;
  return stride;
}

// A match elsewhere is taken when it is longer by more than this than the
// bytes the last match's diagonal has equal over it.
constexpr int64_t kSwitchMargin = 8;
// Matches on one diagonal this close together become one region.
constexpr int64_t kMergeGap = 256;

// The exact matches of target[start, end) with the source, in target
// order. At every target position not yet matched, the longest of the block
// index's candidates is taken when it is more than a few bytes longer than
// what the last match's diagonal has equal over the same bytes, the way
// binary differs move on; the diagonal itself is taken up again where it
// has resume_length equal bytes. Matches are grown backward over bytes not yet
// matched. The search starts on the diagonal of the match before start, when
// there is one.
void FindMatches(const BlockIndex& index, std::span<const uint8_t> source,
                 std::span<const uint8_t> target, int64_t start, int64_t end,
                 int64_t resume_length, const Match* before, std::vector<Match>* matches) {
  const uint8_t* old_bytes = source.data();
  const uint8_t* new_bytes = target.data();
  int64_t old_size = static_cast<int64_t>(source.size());
  int64_t covered = start;
  bool on_diagonal = before != nullptr;
  // source position minus target position of the last match
  int64_t diagonal = before != nullptr ? before->source - before->target : 0;
  // Bytes of [x, scored) that equal the source on the diagonal.
  int64_t scored = start;
  int64_t diagonal_score = 0;
  auto agrees = [&](int64_t at) {
    int64_t along = at + diagonal;
    return on_diagonal && along >= 0 && along < old_size && old_bytes[along] == new_bytes[at];
  };
  uint64_t hash = 0;
  int64_t hashed_at = -1;
  auto take = [&](int64_t at, int64_t from, int64_t length) {
    int64_t back = 0;
    while (at - back > covered && from - back > 0 && new_bytes[at - back - 1] == old_bytes[from - back - 1]) {
      ++back;
    }
    matches->push_back({at - back, from - back, length + back});
    on_diagonal = true;
    diagonal = from - at;
    covered = at + length;
    scored = covered;
    diagonal_score = 0;
  };
  for (int64_t x = start; x < end;) {
    int64_t along = x + diagonal;
    if (on_diagonal && along >= 0 && along < old_size) {
      int64_t length = CommonPrefix(new_bytes + x, end - x, old_bytes + along, old_size - along);
      if (length >= resume_length) {
        take(x, along, length);
        x += length;
        continue;
      }
    }
    if (x + kBlockWindow > end) break;
    hash = hashed_at >= start && hashed_at == x - 1
               ? RollHash(hash, new_bytes[x - 1], new_bytes[x + kBlockWindow - 1])
               : WindowHash(new_bytes + x);
    hashed_at = x;
    int64_t candidates[BlockIndex::kProbes];
    int count = index.Candidates(hash, new_bytes + x, candidates);
    int64_t best = 0;
    int64_t best_from = 0;
    for (int c = 0; c < count; ++c) {
      int64_t from = candidates[c];
      int64_t length = CommonPrefix(new_bytes + x, std::min(end - x, kCompareLimit), old_bytes + from,
                                    old_size - from);
      if (length > best) {
        best = length;
        best_from = from;
      }
    }
    if (best >= kBlockWindow) {
      for (; scored < x + best; ++scored) diagonal_score += agrees(scored) ? 1 : 0;
      if (!on_diagonal || best > diagonal_score + kSwitchMargin) {
        best = CommonPrefix(new_bytes + x, end - x, old_bytes + best_from, old_size - best_from);
        take(x, best_from, best);
        x += best;
        continue;
      }
    }
    if (scored > x) {
      diagonal_score -= agrees(x) ? 1 : 0;
    } else {
      scored = x + 1;
    }
    ++x;
  }
}

// The matches of target[start, end): the identical stretches there, and
// between them those the block index finds (none when there is no index).
void FindMatchesAround(const BlockIndex* index, std::span<const uint8_t> source,
                       std::span<const uint8_t> target, int64_t start, int64_t end,
                       std::span<const IdenticalStretch> stretches, int64_t resume_length,
                       std::vector<Match>* matches) {
  int64_t gap_start = start;
  auto search_gap = [&](int64_t gap_end) {
    if (index == nullptr || gap_start >= gap_end) return;
    const Match* before = matches->empty() ? nullptr : &matches->back();
    std::vector<Match> found;
    FindMatches(*index, source, target, gap_start, gap_end, resume_length, before, &found);
    matches->insert(matches->end(), found.begin(), found.end());
  };
  for (const IdenticalStretch& stretch : stretches) {
    search_gap(stretch.target);
    matches->push_back({stretch.target, stretch.source, stretch.length});
    gap_start = stretch.target + stretch.length;
  }
  search_gap(end);
}

// Joins matches on one diagonal that lie close together.
std::vector<Match> MergeDiagonals(const std::vector<Match>& matches) {
  std::vector<Match> merged;
  for (const Match& match : matches) {
    if (!merged.empty()) {
      Match& last = merged.back();
      int64_t gap = match.target - (last.target + last.length);
      if (match.source - match.target == last.source - last.target && gap <= kMergeGap) {
        last.length = match.target + match.length - last.target;
        continue;
      }
    }
    merged.push_back(match);
  }
  return merged;
}

// Eight bytes at a and b are equal.
bool EightEqual(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 8) == 0; }

// How far a match ending at old_bytes and new_bytes grows forward, at most
// limit bytes: the length whose equal bytes outnumber the others by the
// most. Eight equal bytes raise the margin at each of them, so they are
// taken at once.
int64_t GrowForward(const uint8_t* old_bytes, const uint8_t* new_bytes, int64_t limit) {
  // Over the equal bytes it starts with, the margin only rises.
  int64_t forward = CommonPrefix(old_bytes, limit, new_bytes, limit);
  int64_t best = forward;
  int64_t same = forward;
  for (int64_t i = forward; i < limit;) {
    if (i + 8 <= limit && EightEqual(old_bytes + i, new_bytes + i)) {
      same += 8;
      i += 8;
    } else {
      if (old_bytes[i] == new_bytes[i]) ++same;
      ++i;
    }
    if (same * 2 - i > best * 2 - forward) {
      best = same;
      forward = i;
    }
  }
  return forward;
}

// The same backward from a match starting at old_bytes and new_bytes.
int64_t GrowBackward(const uint8_t* old_bytes, const uint8_t* new_bytes, int64_t limit) {
  int64_t backward = 0;
  int64_t best = 0;
  int64_t same = 0;
  for (int64_t i = 0; i < limit;) {
    if (i + 8 <= limit && EightEqual(old_bytes - i - 8, new_bytes - i - 8)) {
      same += 8;
      i += 8;
    } else {
      ++i;
      if (old_bytes[-i] == new_bytes[-i]) ++same;
    }
    if (same * 2 - i > best * 2 - backward) {
      best = same;
      backward = i;
    }
  }
  return backward;
}

// The aligned regions around the matches: each match grown forward and the
// next one backward while more than half of the bytes agree, any overlap
// split where it scores best.
std::vector<AlignedRegion> GrowRegions(std::span<const uint8_t> source,
                                       std::span<const uint8_t> target,
                                       const std::vector<Match>& matches) {
  const uint8_t* old_bytes = source.data();
  const uint8_t* new_bytes = target.data();
  int64_t old_size = static_cast<int64_t>(source.size());
  std::vector<AlignedRegion> regions;
  int64_t last_scan = 0;
  int64_t last_position = 0;
  for (size_t k = 0; k <= matches.size(); ++k) {
    bool at_end = k == matches.size();
    int64_t scan = at_end ? static_cast<int64_t>(target.size()) : matches[k].target;
    int64_t position = at_end ? 0 : matches[k].source;
  // Grow the previous match forward and this one backward while more than
  // half of the bytes agree, then split any overlap where it scores best.
  int64_t forward = GrowForward(old_bytes + last_position, new_bytes + last_scan,
                                std::min(scan - last_scan, old_size - last_position));
  int64_t backward = at_end ? 0 : GrowBackward(old_bytes + position, new_bytes + scan,
                                               std::min(scan - last_scan, position));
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
    if (forward > 0) regions.push_back({last_scan, last_position, forward});
    last_scan = scan - backward;
    last_position = position - backward;
  }
  return regions;
}

}  // namespace

std::vector<AlignedRegion> FindAlignedRegions(std::span<const uint8_t> source,
                                              std::span<const uint8_t> target,
                                              int64_t resume_length, int threads) {
  int64_t old_size = static_cast<int64_t>(source.size());
  int64_t new_size = static_cast<int64_t>(target.size());
  if (old_size == 0 || new_size == 0) return {};
  std::vector<IdenticalStretch> stretches = IdenticalStretches(source, target, kSegmentSize, threads);
  int64_t left = new_size;
  for (const IdenticalStretch& stretch : stretches) left -= stretch.length;
  if (left > new_size / kMostlyIdentical) {
    // The fine search weighs every candidate where the large blocks take
    // the first: it is left the whole target unless little remains.
    stretches.clear();
    left = new_size;
  }
  ReportProgress(new_size - left);
  // A sparse index finds only what the large blocks found already: what is
  // left is then new, or matched by the regions' growth and by repeats.
  int64_t stride = stretches.empty() ? kLeastStride : SparseStride(old_size, left);
  std::optional<BlockIndex> index;
  if (left > 0 && stride < kSparsestStride) index.emplace(source, stride, threads);
  int segments = static_cast<int>((new_size + kSegmentSize - 1) / kSegmentSize);
  std::vector<std::vector<Match>> found(segments);
  std::atomic<int64_t> searched{0};
  // A segment on each thread at a time, and then the pages of the inputs
  // are given back: matches elsewhere in the source read it at random
  // places, and each place read stays in memory until then.
  {
    PassReleasesPages released_here;
    auto in_segment = [&](int s) {
      auto first = std::lower_bound(stretches.begin(), stretches.end(), s * kSegmentSize,
                                    [](const IdenticalStretch& a, int64_t at) { return a.target < at; });
      auto last = std::lower_bound(first, stretches.end(), (s + 1) * kSegmentSize,
                                   [](const IdenticalStretch& a, int64_t at) { return a.target < at; });
      return std::span<const IdenticalStretch>(first, last);
    };
    for (int first = 0; first < segments; first += threads) {
      ParallelFor(std::min(threads, segments - first), threads, [&](int i) {
        int s = first + i;
        int64_t start = s * kSegmentSize;
        int64_t end = std::min(new_size, (s + 1) * kSegmentSize);
        std::span<const IdenticalStretch> inside = in_segment(s);
        FindMatchesAround(index ? &*index : nullptr, source, target, start, end, inside,
                          resume_length, &found[s]);
        int64_t identical = 0;
        for (const IdenticalStretch& stretch : inside) identical += stretch.length;
        ReportProgress(new_size - left + (searched += end - start - identical));
      });
      if (index) ReleaseInputPagesOver();
    }
  }
  std::vector<Match> matches;
  for (const std::vector<Match>& part : found) matches.insert(matches.end(), part.begin(), part.end());
  return GrowRegions(source, target, MergeDiagonals(matches));
}

}  // namespace trelvan
