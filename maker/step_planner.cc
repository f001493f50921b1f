#include "maker/step_planner.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "maker/step_replay.h"

namespace trelvan {

namespace {

// An inner stretch shorter than this never becomes a copy run (raw: from 3
// bytes on, two one-byte numbers cost less). The first stretch of a region
// is kept however short: its copy sets the alignment that the added bytes
// after it use.
constexpr int64_t kShortestCopy = 4;
constexpr int64_t kRawShortestCopy = 3;
constexpr std::array<int64_t, 4> kInnerCopyMinimums = {8, 16, 32, 64};
// Raw, a copy pays for itself from a few bytes on.
constexpr std::array<int64_t, 5> kRawInnerCopyMinimums = {3, 4, 6, 8, 12};
constexpr std::array<int, 8> kFixedTails = {1, 2, 3, 4, 6, 8, 12, 16};
constexpr std::array<uint16_t, 12> kGroupTailIntervals = {2, 3, 4, 6, 8, 12, 16, 24, 32, 64, 128, 256};
constexpr std::array<uint8_t, 6> kChunkSizes = {255, 128, 64, 32, 16, 8};

// Modelled bits of the bytes of a literal or diff stream: a byte that
// repeats the one before it is nearly free once compressed, one that repeats
// a byte two to four back (a short period, as in tables) costs little, any
// other costs in full.
struct ByteModel {
  uint32_t history = 0;  // the last four bytes, the latest lowest

  int64_t Bits(uint8_t byte) {
    int64_t bits = 8;
    if ((history & 0xFF) == byte) {
      bits = 1;
    } else if (((history >> 8) & 0xFF) == byte || ((history >> 16) & 0xFF) == byte ||
               (history >> 24) == byte) {
      bits = 3;
    }
    history = (history << 8) | byte;
    return bits;
  }
};

int64_t ModelBits(const std::vector<uint8_t>& bytes) {
  ByteModel model;
  int64_t bits = 0;
  for (uint8_t byte : bytes) bits += model.Bits(byte);
  return bits;
}

// Source bytes the step must not read: [start, end).
struct Unread {
  int64_t start = 0;
  int64_t end = 0;

  bool Meets(int64_t from, int64_t to) const { return start < end && from < end && start < to; }
};

struct Stretch {
  int64_t target = 0;
  int64_t source = 0;
  int64_t length = 0;
  bool region_start = false;  // the first copy of its region's alignment
};

// The runs of equal bytes inside the aligned regions.
std::vector<Stretch> ExactStretches(const std::vector<uint8_t>& source,
                                    const std::vector<uint8_t>& target,
                                    const std::vector<AlignedRegion>& regions, const Unread& unread,
                                    int64_t shortest) {
  std::vector<Stretch> stretches;
  for (const AlignedRegion& region : regions) {
    const uint8_t* old_bytes = source.data() + region.source_start;
    const uint8_t* new_bytes = target.data() + region.target_start;
    bool first = true;
    for (int64_t i = 0; i < region.length;) {
      if (old_bytes[i] != new_bytes[i]) {
        ++i;
        continue;
      }
      int64_t end = i;
      while (end < region.length && old_bytes[end] == new_bytes[end] &&
             !unread.Meets(region.source_start + end, region.source_start + end + 1)) {
        ++end;
      }
      if (end == i) {
        ++i;
        continue;
      }
      if (first || end - i >= shortest) {
        stretches.push_back({region.target_start + i, region.source_start + i, end - i, first});
        first = false;
      }
      i = end;
    }
  }
  return stretches;
}

// Parts of the target that match an earlier part of the target, a fixed
// distance back, better than they match the source: tables whose entries
// follow a pattern (relocations, pointers a step apart) change against the
// source in every entry, but little from one entry to the next.
struct SelfZone {
  int64_t start = 0;
  int64_t end = 0;
  int64_t distance = 0;
};

constexpr int64_t kSelfBlock = 256;
constexpr int kSelfHashBits = 18;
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

std::vector<SelfZone> SelfAlignedZones(const std::vector<uint8_t>& source,
                                       const std::vector<uint8_t>& target,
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
  std::vector<int32_t> latest(size_t{1} << kSelfHashBits, -1);
  auto bucket = [&](int64_t at) {
    uint32_t word;
    std::memcpy(&word, target.data() + at, sizeof word);
    return static_cast<size_t>((word * 2654435761u) >> (32 - kSelfHashBits));
  };
  std::vector<SelfZone> zones;
  std::vector<int64_t> candidates;
  for (int64_t block = 0; block + kSelfBlock <= target_size; block += kSelfBlock) {
    source_differs(block);
    int64_t best_cost = BlockCost(kSelfBlock, [&](int64_t i) { return differs[i] != 0; });
    int64_t best_distance = 0;
    candidates.clear();
    for (int64_t i = 0; i < kSelfBlock && candidates.size() < kSelfCandidates; ++i) {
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

// Puts the exact stretches of the self-aligned zones, as copies from the
// output (none longer than its distance, so that it reads only written
// bytes), in place of the stretches found there before.
void UseSelfStretches(const std::vector<uint8_t>& target, int64_t source_size,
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

// Repeats shorter than this are left to literal chunks (raw: from 8 bytes
// on, the least the repeat search finds).
constexpr int64_t kShortestRepeat = 32;
constexpr int64_t kRawShortestRepeat = 8;
constexpr int kRepeatHashBits = 20;
constexpr int64_t kCopyPiece = 1000;  // the decoder copies in pieces of this size

// Stretches of the target, outside the aligned regions, that repeat an
// earlier part of the target: copies from the output written so far. A
// repeat that overlaps itself must start at least one copy piece back, or
// as far back as it is long.
std::vector<Stretch> RepeatStretches(const std::vector<uint8_t>& target,
                                     const std::vector<AlignedRegion>& regions,
                                     int64_t source_size, int64_t shortest) {
  std::vector<Stretch> repeats;
  int64_t target_size = static_cast<int64_t>(target.size());
  std::vector<int32_t> latest(size_t{1} << kRepeatHashBits, -1);
  auto bucket = [&](int64_t at) {
    uint64_t word;
    std::memcpy(&word, target.data() + at, sizeof word);
    return static_cast<size_t>((word * 0x9E3779B97F4A7C15ULL) >> (64 - kRepeatHashBits));
  };
  size_t region = 0;
  for (int64_t x = 0; x + shortest <= target_size;) {
    while (region < regions.size() && regions[region].target_start + regions[region].length <= x) {
      ++region;
    }
    bool in_gap = region == regions.size() || x < regions[region].target_start;
    int64_t gap_end = region < regions.size() ? regions[region].target_start : target_size;
    size_t key = bucket(x);
    int64_t earlier = latest[key];
    latest[key] = static_cast<int32_t>(x);
    if (!in_gap || earlier < 0) {
      ++x;
      continue;
    }
    auto common = [&](int64_t from) {
      int64_t length = 0;
      while (x + length < gap_end && target[from + length] == target[x + length]) ++length;
      return length;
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
    for (int64_t end = x + length; ++x < end && x + shortest <= target_size;) {
      latest[bucket(x)] = static_cast<int32_t>(x);
    }
  }
  return repeats;
}

// How tails are used in a step. tail < 0: the tail length is chosen at
// every refresh, for the gaps behind the copy runs it serves (with tail
// interval 1, the gap behind each copy run).
struct TailChoice {
  uint16_t interval = 0;
  bool plain = false;
  int tail = 0;
};

struct LiteralSpan {
  size_t run = 0;
  int64_t target_start = 0;
  int32_t length = 0;
  int64_t chooser = 0;     // run position in force: picks the base file
  int64_t base_start = 0;  // combined position of the base of byte 0
};

struct Draft {
  StepPlan plan;
  std::vector<LiteralSpan> spans;
};

// Decoder state while runs are laid out.
struct Layout {
  int64_t cursor = 0;  // target bytes covered
  int64_t run_position = 0;
  int64_t run_length = 0;
  int tail_length = 0;
  uint16_t countdown = 0;
};

void AddLiteral(const Layout& layout, int64_t length, Draft* draft) {
  if (length <= 0) return;
  draft->spans.push_back({draft->plan.runs.size(), layout.cursor, static_cast<int32_t>(length),
                          layout.run_position,
                          layout.run_position + layout.run_length + layout.tail_length});
  PlannedRun run;
  run.kind = RunKind::kLiteral;
  run.length = static_cast<int32_t>(length);
  draft->plan.runs.push_back(run);
}

// Raw bytes a tail length costs the copy runs kept[first...] of one tail
// interval beyond the gaps' own bytes: the bytes it reaches into the next
// copy, or a literal run for a gap it leaves open. The cheapest is chosen.
int GroupTail(const std::vector<Stretch>& kept, size_t first, uint16_t interval,
              int64_t target_size) {
  constexpr int kLongestGroupTail = 32;
  constexpr int64_t kLiteralRunCost = 14;  // its number and bits, in tenths of a byte
  std::array<int64_t, kLongestGroupTail + 1> cost = {};
  size_t last = std::min(kept.size(), first + interval);
  for (size_t j = first; j < last; ++j) {
    int64_t next = j + 1 < kept.size() ? kept[j + 1].target : target_size;
    int64_t gap = std::max<int64_t>(0, next - (kept[j].target + kept[j].length));
    for (int t = 0; t <= kLongestGroupTail; ++t) cost[t] += t >= gap ? 10 * (t - gap) : kLiteralRunCost;
  }
  return static_cast<int>(std::min_element(cost.begin(), cost.end()) - cost.begin());
}

// Lays out copy runs for the chosen stretches and literal runs between them.
Draft LayOutRuns(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
                 const std::vector<Stretch>& stretches, int64_t inner_minimum,
                 const TailChoice& tails, const Unread& unread) {
  int64_t source_size = static_cast<int64_t>(source.size());
  int64_t target_size = static_cast<int64_t>(target.size());
  std::vector<Stretch> kept;
  for (const Stretch& stretch : stretches) {
    if (stretch.region_start || stretch.length >= inner_minimum) kept.push_back(stretch);
  }
  Draft draft;
  draft.plan.params.tail_interval = tails.interval;
  draft.plan.params.plain_tails = tails.plain;
  Layout layout;
  for (size_t k = 0; k < kept.size(); ++k) {
    Stretch copy = kept[k];
    if (copy.target < layout.cursor) {
      int64_t covered = layout.cursor - copy.target;
      copy.target += covered;
      copy.source += covered;
      copy.length -= covered;
      if (copy.length <= 0) continue;
    }
    // Tail bases are read behind the copy: up to the source's end, or up
    // to the unread range when the copy lies before it. A copy from the
    // output reads its tail's base from what it has written itself, so at
    // most as far as the copy reaches back.
    bool from_output = copy.source >= source_size;
    int64_t distance = copy.target - (copy.source - source_size);
    int64_t base_end = copy.source < unread.start && unread.start < unread.end ? unread.start
                                                                                 : source_size;
    if (from_output) base_end = copy.source + copy.length + distance;
    int64_t tail = layout.tail_length;
    bool refresh = layout.countdown == 0;
    if (refresh && tails.tail >= 0) tail = tails.tail;
    if (refresh && tails.tail < 0) {
      int64_t next = k + 1 < kept.size() ? kept[k + 1].target : target_size;
      int64_t end = copy.target + copy.length;
      tail = tails.interval == 1 ? std::clamp<int64_t>(next - end, 0, 255)
                                 : GroupTail(kept, k, tails.interval, target_size);
      tail = std::min({tail, base_end - (copy.source + copy.length), target_size - end});
    }
    int64_t length = std::min({copy.length, base_end - copy.source - tail,
                               target_size - copy.target - tail});
    if (length < 1 || (from_output && tail > distance)) continue;
    AddLiteral(layout, copy.target - layout.cursor, &draft);
    PlannedRun run;
    run.kind = RunKind::kCopy;
    run.position = static_cast<int32_t>(copy.source);
    run.length = static_cast<int32_t>(length);
    run.tail_length = static_cast<uint8_t>(tail);
    draft.plan.runs.push_back(run);
    if (refresh) {
      layout.tail_length = static_cast<int>(tail);
      layout.countdown = tails.interval;
    }
    layout.countdown = static_cast<uint16_t>(layout.countdown - 1);
    layout.run_position = copy.source;
    layout.run_length = length;
    layout.cursor = copy.target + length + tail;
  }
  AddLiteral(layout, target_size - layout.cursor, &draft);
  return draft;
}

bool AddedChunkReadable(const LiteralSpan& span, int64_t offset, int64_t count,
                        int64_t source_size, const Unread& unread) {
  int64_t base = span.base_start + offset;
  if (span.chooser < source_size) {
    return base >= 0 && base + count <= source_size && !unread.Meets(base, base + count);
  }
  return base - source_size >= 0 && base - source_size + count <= span.target_start + offset;
}

// Modelled bits of every chunk of a span in both modes, as prefix sums.
void SpanCosts(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
               const LiteralSpan& span, std::vector<int64_t>* plain, std::vector<int64_t>* added) {
  int64_t source_size = static_cast<int64_t>(source.size());
  plain->assign(span.length + 1, 0);
  added->assign(span.length + 1, 0);
  ByteModel plain_model;
  ByteModel added_model;
  for (int64_t i = 0; i < span.length; ++i) {
    uint8_t wanted = target[span.target_start + i];
    int64_t at = span.base_start + i;
    uint8_t base = 0;
    if (span.chooser < source_size && at >= 0 && at < source_size) base = source[at];
    if (span.chooser >= source_size && at >= source_size && at - source_size < span.target_start + i) {
      base = target[at - source_size];
    }
    uint8_t diff = static_cast<uint8_t>(wanted - base);
    (*plain)[i + 1] = (*plain)[i] + plain_model.Bits(wanted);
    (*added)[i + 1] = (*added)[i] + added_model.Bits(diff);
  }
}

// Picks the chunk size, and the mode of every chunk, that the model finds
// cheapest; a chunk is added only where its base can be read. Raw, the
// largest chunks are cheapest (one mode bit each), whatever their modes.
void ChooseChunks(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
                  const Unread& unread, PatchGoal goal, Draft* draft) {
  int64_t source_size = static_cast<int64_t>(source.size());
  std::array<int64_t, kChunkSizes.size()> totals = {};
  std::vector<int64_t> plain;
  std::vector<int64_t> added;
  auto chunk_bits = [&](const LiteralSpan& span, uint8_t size, int32_t k, bool* plain_mode) {
    int64_t offset = static_cast<int64_t>(k) * size;
    int32_t length = ChunkLength(span.length, size, k);
    int64_t plain_bits = plain[offset + length] - plain[offset];
    int64_t added_bits = added[offset + length] - added[offset];
    *plain_mode = plain_bits <= added_bits || !AddedChunkReadable(span, offset, length, source_size, unread);
    return (*plain_mode ? plain_bits : added_bits) + 1;
  };
  for (const LiteralSpan& span : draft->spans) {
    SpanCosts(source, target, span, &plain, &added);
    for (size_t c = 0; c < kChunkSizes.size(); ++c) {
      bool mode = false;
      for (int32_t k = 0; k < ChunkCount(span.length, kChunkSizes[c]); ++k) {
        totals[c] += chunk_bits(span, kChunkSizes[c], k, &mode);
      }
    }
  }
  size_t best = 0;
  for (size_t c = 1; c < kChunkSizes.size() && goal == PatchGoal::kSmallCompressed; ++c) {
    if (totals[c] < totals[best]) best = c;
  }
  uint8_t size = kChunkSizes[best];
  StepPlan& plan = draft->plan;
  plan.params.chunk_size = size;
  plan.chunk_plain.clear();
  for (const LiteralSpan& span : draft->spans) {
    SpanCosts(source, target, span, &plain, &added);
    plan.runs[span.run].first_chunk = static_cast<int32_t>(plan.chunk_plain.size());
    for (int32_t k = 0; k < ChunkCount(span.length, size); ++k) {
      bool mode = false;
      chunk_bits(span, size, k, &mode);
      plan.chunk_plain.push_back(mode ? 1 : 0);
    }
  }
}

// Lays out, codes and scores one choice; false when it cannot be coded.
bool TryChoice(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
               const std::vector<Stretch>& stretches, int64_t inner_minimum,
               const TailChoice& tails, const Unread& unread, PatchGoal goal, MadeStep* step,
               int64_t* bits) {
  Draft draft = LayOutRuns(source, target, stretches, inner_minimum, tails, unread);
  ChooseChunks(source, target, unread, goal, &draft);
  std::string error;
  for (bool sum_limit : {false, true}) {
    draft.plan.params.sum_limit = sum_limit;
    if (EncodeStepPlan(source, target, draft.plan, &step->streams, &error)) {
      step->plan = std::move(draft.plan);
      *bits = goal == PatchGoal::kSmallRaw ? 8 * StreamBytes(step->streams)
                                           : EstimatedBits(step->streams);
      return true;
    }
  }
  return false;
}

}  // namespace

int64_t EstimatedBits(const StepStreams& streams) {
  return 8 * static_cast<int64_t>(streams.stream[kControlStream].size() +
                                  streams.stream[kFlagStream].size() +
                                  streams.stream[kSignStream].size()) +
         ModelBits(streams.stream[kLiteralStream]) + ModelBits(streams.stream[kDiffStream]);
}

bool MakeStep(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target,
              const std::vector<AlignedRegion>& regions, SkipRange unread_range, PatchGoal goal,
              MadeStep* step, std::string* error) {
  bool raw = goal == PatchGoal::kSmallRaw;
  int64_t source_size = static_cast<int64_t>(source.size());
  Unread unread;
  if (unread_range.length > 0) {
    unread.start = std::min<int64_t>(unread_range.start, source_size);
    unread.end = std::min<int64_t>(unread.start + unread_range.length, source_size);
  }
  // Raw, the stretches are tried a second time with the self-aligned zones
  // copied from the output; whichever codes smaller is kept.
  std::vector<SelfZone> zones;
  if (raw) zones = SelfAlignedZones(source, target, regions);
  int64_t shortest_copy = raw ? kRawShortestCopy : kShortestCopy;
  std::vector<Stretch> stretches = ExactStretches(source, target, regions, unread, shortest_copy);
  std::vector<Stretch> repeats =
      RepeatStretches(target, regions, source_size, raw ? kRawShortestRepeat : kShortestRepeat);
  stretches.insert(stretches.end(), repeats.begin(), repeats.end());
  std::sort(stretches.begin(), stretches.end(),
            [](const Stretch& a, const Stretch& b) { return a.target < b.target; });
  MadeStep candidate;
  int64_t best_bits = -1;
  auto consider = [&](const std::vector<Stretch>& set, int64_t inner_minimum,
                      const TailChoice& tails) {
    int64_t bits = 0;
    if (!TryChoice(source, target, set, inner_minimum, tails, unread, goal, &candidate, &bits)) {
      return false;
    }
    if (best_bits >= 0 && bits >= best_bits) return false;
    best_bits = bits;
    *step = std::move(candidate);
    return true;
  };
  std::vector<TailChoice> tail_choices;
  for (bool plain : {false, true}) {
    if (raw && plain) break;  // raw, plain and added tails cost the same
    tail_choices.push_back(TailChoice{1, plain, -1});
    for (uint16_t interval : kGroupTailIntervals) {
      if (raw) tail_choices.push_back(TailChoice{interval, plain, -1});
    }
    for (int tail : kFixedTails) tail_choices.push_back(TailChoice{0, plain, tail});
  }
  int64_t inner_minimum = raw ? kRawInnerCopyMinimums[0] : kInnerCopyMinimums[0];
  TailChoice tails;
  if (raw) {
    // Short copies pay only with tails that fit their gaps: every pair.
    tail_choices.insert(tail_choices.begin(), TailChoice{});
    for (bool self_aligned : {false, true}) {
      if (self_aligned) {
        if (zones.empty()) break;
        UseSelfStretches(target, source_size, zones, &stretches);
      }
      for (int64_t minimum : kRawInnerCopyMinimums) {
        for (const TailChoice& choice : tail_choices) {
          if (consider(stretches, minimum, choice)) {
            inner_minimum = minimum;
            tails = choice;
          }
        }
      }
    }
  } else {
    // The choices depend on each other: the copy minimum is chosen without
    // tails, the tails for that minimum, then the minimum again for the
    // tails.
    for (int64_t minimum : kInnerCopyMinimums) {
      if (consider(stretches, minimum, tails)) inner_minimum = minimum;
    }
    for (const TailChoice& choice : tail_choices) {
      if (consider(stretches, inner_minimum, choice)) tails = choice;
    }
    for (int64_t minimum : kInnerCopyMinimums) {
      if (minimum != inner_minimum) consider(stretches, minimum, tails);
    }
  }
  if (best_bits < 0) {
    // Copies from the output far back may need numbers no limit allows
    // (source and target together near 2 GiB); without them every number
    // fits the larger of the two sizes.
    consider(ExactStretches(source, target, regions, unread, shortest_copy), inner_minimum, tails);
  }
  if (best_bits < 0) {
    *error = "no plan could be coded";
    return false;
  }
  // Replayed over a source whose unread bytes are all changed, the step
  // must still rebuild the target.
  std::vector<uint8_t> changed;
  const std::vector<uint8_t>* replayed = &source;
  if (unread.start < unread.end) {
    changed = source;
    for (int64_t i = unread.start; i < unread.end; ++i) changed[i] = static_cast<uint8_t>(~changed[i]);
    replayed = &changed;
  }
  std::vector<uint8_t> rebuilt;
  if (!ReplayStep(*replayed, step->plan.params, step->streams, static_cast<uint32_t>(target.size()),
                  &rebuilt, error)) {
    return false;
  }
  if (rebuilt != target) {
    *error = "replayed step differs from the target";
    return false;
  }
  return true;
}

}  // namespace trelvan
