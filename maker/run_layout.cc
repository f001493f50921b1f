#include "maker/run_layout.h"

#include <algorithm>
#include <array>

#include "maker/byte_model.h"

namespace trelvan {

namespace {

constexpr std::array<uint8_t, 6> kChunkSizes = {255, 128, 64, 32, 16, 8};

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

bool AddedChunkReadable(const LiteralSpan& span, int64_t offset, int64_t count,
                        int64_t source_size, const Unread& unread) {
  int64_t base = span.base_start + offset;
  if (span.chooser < source_size) {
    return base >= 0 && base + count <= source_size && !unread.Meets(base, base + count);
  }
  return base - source_size >= 0 && base - source_size + count <= span.target_start + offset;
}

// Modelled bits of every chunk of a span in both modes, as prefix sums.
void SpanCosts(std::span<const uint8_t> source, std::span<const uint8_t> target,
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

}  // namespace

Draft LayOutRuns(std::span<const uint8_t> source, std::span<const uint8_t> target,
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

void ChooseChunks(std::span<const uint8_t> source, std::span<const uint8_t> target,
                  const Unread& unread, bool raw, Draft* draft) {
  int64_t source_size = static_cast<int64_t>(source.size());
  // Raw, only the largest size is weighed.
  size_t sizes = raw ? 1 : kChunkSizes.size();
  std::array<int64_t, kChunkSizes.size()> totals = {};
  // For each chunk size, the mode of every chunk of every span in turn.
  std::array<std::vector<uint8_t>, kChunkSizes.size()> modes;
  std::vector<int64_t> plain;
  std::vector<int64_t> added;
  for (const LiteralSpan& span : draft->spans) {
    SpanCosts(source, target, span, &plain, &added);
    for (size_t c = 0; c < sizes; ++c) {
      uint8_t size = kChunkSizes[c];
      for (int32_t k = 0; k < ChunkCount(span.length, size); ++k) {
        int64_t offset = static_cast<int64_t>(k) * size;
        int32_t length = ChunkLength(span.length, size, k);
        int64_t plain_bits = plain[offset + length] - plain[offset];
        int64_t added_bits = added[offset + length] - added[offset];
        bool plain_mode = plain_bits <= added_bits ||
                          !AddedChunkReadable(span, offset, length, source_size, unread);
        totals[c] += (plain_mode ? plain_bits : added_bits) + 1;
        modes[c].push_back(plain_mode ? 1 : 0);
      }
    }
  }
  size_t best = 0;
  for (size_t c = 1; c < sizes; ++c) {
    if (totals[c] < totals[best]) best = c;
  }
  uint8_t size = kChunkSizes[best];
  StepPlan& plan = draft->plan;
  plan.params.chunk_size = size;
  plan.chunk_plain = std::move(modes[best]);
  int32_t first_chunk = 0;
  for (const LiteralSpan& span : draft->spans) {
    plan.runs[span.run].first_chunk = first_chunk;
    first_chunk += ChunkCount(span.length, size);
  }
}

}  // namespace trelvan
