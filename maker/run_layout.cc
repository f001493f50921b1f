#include "maker/run_layout.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "maker/byte_model.h"

namespace trelvan {

namespace {

constexpr std::array<uint8_t, 6> kChunkSizes = {255, 128, 64, 32, 16, 8};
constexpr int64_t kModeBitCost = 8;  // a chunk's mode bit, in eighths of a bit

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

// Modelled costs of bytes in both modes, and how many equal their base.
struct CostSums {
  int64_t plain = 0;
  int64_t added = 0;
  int64_t unchanged = 0;
};

// The base of a span's bytes, or null where some of it cannot be read (the
// bytes are then costed one at a time).
const uint8_t* SpanBase(std::span<const uint8_t> source, std::span<const uint8_t> target,
                        const LiteralSpan& span) {
  int64_t source_size = static_cast<int64_t>(source.size());
  int64_t at = span.base_start;
  if (span.chooser < source_size) {
    return at >= 0 && at + span.length <= source_size ? source.data() + at : nullptr;
  }
  return at >= source_size && at - source_size < span.target_start ? target.data() + (at - source_size)
                                                                   : nullptr;
}

// Chunks of every size but the largest start at multiples of kFineGrain.
constexpr int64_t kFineGrain = 8;
constexpr int64_t kCoarseGrain = 255;
// A span is costed in windows of this many bytes, a multiple of every chunk
// size, so that only its last chunk of each size reaches over a window's end.
constexpr int64_t kWindow = 255 * 128;

// Costs a span's bytes in both modes from the front, a window at a time.
class SpanCoster {
 public:
  SpanCoster(std::span<const uint8_t> source, std::span<const uint8_t> target)
      : source_(source), target_(target) {}

  // Starts on a span, which must outlive the costing of its windows.
  void Begin(const LiteralSpan& span) {
    span_ = &span;
    whole_base_ = SpanBase(source_, target_, span);
    done_ = 0;
    plain_model_ = ByteModel();
    added_model_ = ByteModel();
    sums_ = CostSums();
  }

  // Costs the next window; fine[j] and coarse[j] then hold the sums of the
  // bytes before the window's byte j * kFineGrain and j * kCoarseGrain, and
  // before its end (their last entries).
  void NextWindow(int64_t length);

  const std::vector<CostSums>& fine() const { return fine_; }
  const std::vector<CostSums>& coarse() const { return coarse_; }

 private:
  std::span<const uint8_t> source_;
  std::span<const uint8_t> target_;
  const LiteralSpan* span_ = nullptr;
  const uint8_t* whole_base_ = nullptr;
  int64_t done_ = 0;
  ByteModel plain_model_;
  ByteModel added_model_;
  CostSums sums_;
  std::vector<CostSums> fine_;
  std::vector<CostSums> coarse_;
};

void SpanCoster::NextWindow(int64_t length) {
  int64_t source_size = static_cast<int64_t>(source_.size());
  fine_.clear();
  coarse_.clear();
  const LiteralSpan& span = *span_;
  const uint8_t* wanted = target_.data() + span.target_start;
  int64_t start = done_;
  int64_t end = start + length;
  int64_t next_fine = start;
  int64_t next_coarse = start;
  for (int64_t i = start; i < end;) {
    if (i == next_fine) {
      fine_.push_back(sums_);
      next_fine += kFineGrain;
    }
    if (i == next_coarse) {
      coarse_.push_back(sums_);
      next_coarse += kCoarseGrain;
    }
    // Eight bytes equal to their base behind a zero: one step. Added, they
    // cost next to nothing, so plain they are taken to cost in full unless
    // they repeat a byte (they then code the same either way).
    if (whole_base_ != nullptr && next_fine == i + 8 && next_fine <= end && next_coarse >= next_fine &&
        added_model_.Repeats(0) && std::memcmp(wanted + i, whole_base_ + i, 8) == 0) {
      sums_.added += added_model_.CostOfRepeats(8);
      sums_.unchanged += 8;
      if (plain_model_.Repeats(wanted[i]) && EightTimes(wanted + i, wanted[i])) {
        sums_.plain += plain_model_.CostOfRepeats(8);
      } else {
        sums_.plain += 8 * kFullByteCost;
        uint32_t last_four = 0;
        for (int64_t j = i + 4; j < i + 8; ++j) last_four = (last_four << 8) | wanted[j];
        plain_model_.Resume(last_four);
      }
      i += 8;
      continue;
    }
    int64_t at = span.base_start + i;
    uint8_t base = 0;
    if (span.chooser < source_size) {
      if (at >= 0 && at < source_size) base = source_[at];
    } else if (at >= source_size && at - source_size < span.target_start + i) {
      base = target_[at - source_size];
    }
    uint8_t diff = static_cast<uint8_t>(wanted[i] - base);
    sums_.plain += plain_model_.Cost(wanted[i]);
    sums_.added += added_model_.Cost(diff);
    sums_.unchanged += diff == 0 ? 1 : 0;
    ++i;
  }
  fine_.push_back(sums_);
  coarse_.push_back(sums_);
  done_ = end;
}

// A chunk is added where the model finds it cheaper and at least half of
// its bytes equal their base: added bytes of a stretch that is not aligned
// are noise that compresses worse than the plain bytes, though the model,
// which sees only a few bytes back, finds them alike.
bool AddedPays(const CostSums& chunk, int64_t length) {
  return 2 * chunk.unchanged >= length && chunk.added < chunk.plain;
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
  SpanCoster coster(source, target);
  for (const LiteralSpan& span : draft->spans) {
    // The sums before the last chunk of each size, which may reach over
    // windows: it is weighed at the span's end.
    std::array<CostSums, kChunkSizes.size()> before_last = {};
    auto weigh = [&](size_t c, int64_t offset, int64_t length, const CostSums& chunk) {
      bool plain_mode = !AddedPays(chunk, length) ||
                        !AddedChunkReadable(span, offset, length, source_size, unread);
      totals[c] += (plain_mode ? chunk.plain : chunk.added) + kModeBitCost;
      modes[c].push_back(plain_mode ? 1 : 0);
    };
    coster.Begin(span);
    CostSums at_end;
    for (int64_t window = 0; window < span.length; window += kWindow) {
      int64_t length = std::min(kWindow, span.length - window);
      coster.NextWindow(length);
      at_end = coster.fine().back();
      for (size_t c = 0; c < sizes; ++c) {
        uint8_t size = kChunkSizes[c];
        bool coarse = size % kFineGrain != 0;
        const std::vector<CostSums>& sums = coarse ? coster.coarse() : coster.fine();
        int64_t step = coarse ? size / kCoarseGrain : size / kFineGrain;
        int32_t count = ChunkCount(span.length, size);
        int32_t last = count - 1;
        for (int64_t k = window / size; k <= last && k * size < window + length; ++k) {
          const CostSums& from = sums[(k * size - window) / size * step];
          if (k == last) {
            before_last[c] = from;
            break;
          }
          const CostSums& to = sums[((k + 1) * size - window) / size * step];
          weigh(c, k * size, size,
                {to.plain - from.plain, to.added - from.added, to.unchanged - from.unchanged});
        }
      }
    }
    for (size_t c = 0; c < sizes; ++c) {
      int64_t offset = int64_t{ChunkCount(span.length, kChunkSizes[c]) - 1} * kChunkSizes[c];
      const CostSums& from = before_last[c];
      weigh(c, offset, span.length - offset,
            {at_end.plain - from.plain, at_end.added - from.added, at_end.unchanged - from.unchanged});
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
