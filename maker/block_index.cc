#include "maker/block_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "maker/maker_host.h"
#include "maker/parallel.h"

namespace trelvan {

namespace {

constexpr uint64_t kMultiplier = 0x100000001B3ULL;
// kMultiplier to the power kBlockWindow - 1: the weight of the byte that
// leaves the window.
constexpr uint64_t LeavingWeight() {
  uint64_t weight = 1;
  for (int64_t i = 1; i < kBlockWindow; ++i) weight *= kMultiplier;
  return weight;
}
constexpr uint64_t kLeavingWeight = LeavingWeight();

// Sources are indexed at the least stride asked for, or a larger power of
// two that keeps the table at most 2^kMostSlotBits slots.
constexpr int kMostSlotBits = 26;

// A slot holds the number of the indexed position + 1 in its low bits (at
// most half as many positions as slots) and 6 bits of its window's hash in
// the others; a byte beside it 8 more. A candidate whose window differs is
// passed over without reading the source there in all but one case in
// 16384, which leaves the source's pages alone where the target does not
// match it (each page read at a random place stays in memory until the
// pages are given back).
constexpr int kTagShift = kMostSlotBits;
constexpr uint32_t kNumberMask = (uint32_t{1} << kTagShift) - 1;

uint64_t Mixed(uint64_t hash) { return hash * 0x9E3779B97F4A7C15ULL; }

// Bits 32 to 37 of the mixed hash, below those that pick the slot.
uint32_t Tag(uint64_t hash) {
  return static_cast<uint32_t>(Mixed(hash) >> (32 - kTagShift)) & ~kNumberMask;
}

// Bits 24 to 31 of the mixed hash.
uint8_t Check(uint64_t hash) { return static_cast<uint8_t>(Mixed(hash) >> 24); }

// Positions are hashed and placed a round at a time, hashed in pieces.
constexpr int64_t kRoundPositions = int64_t{1} << 20;
constexpr int64_t kHashPiece = int64_t{1} << 16;
// A table is filled by ranges of slots no smaller than this.
constexpr int64_t kLeastRangeSlots = 4096;
// Placing a position fetches its slot this many positions before.
constexpr size_t kPrefetchAhead = 16;

}  // namespace

uint64_t WindowHash(const uint8_t* bytes) {
  uint64_t hash = 0;
  for (int64_t i = 0; i < kBlockWindow; ++i) hash = hash * kMultiplier + bytes[i] + 1;
  return hash;
}

uint64_t RollHash(uint64_t hash, uint8_t leaving, uint8_t entering) {
  return (hash - (leaving + 1ULL) * kLeavingWeight) * kMultiplier + entering + 1;
}

BlockIndex::BlockIndex(std::span<const uint8_t> source, int64_t least_stride, int threads)
    : source_(source) {
  int64_t size = static_cast<int64_t>(source.size());
  stride_ = least_stride;
  // Two slots per indexed position.
  bits_ = 4;
  while ((int64_t{1} << bits_) < 2 * (size / stride_ + 1)) {
    if (bits_ == kMostSlotBits) {
      stride_ *= 2;
    } else {
      ++bits_;
    }
  }
  size_t table_bytes = (sizeof(uint32_t) + sizeof(uint8_t)) << bits_;
  auto* table = static_cast<uint32_t*>(AllocateTable(table_bytes));
  if (table == nullptr) throw std::bad_alloc();
  slots_ = {table, [table_bytes](uint32_t* held) { FreeTable(held, table_bytes); }};
  slot_mask_ = (size_t{1} << bits_) - 1;
  checks_ = reinterpret_cast<uint8_t*>(table + (size_t{1} << bits_));
  int64_t slot_count = int64_t{1} << bits_;
  int ranges = static_cast<int>(std::min<int64_t>(threads, slot_count / kLeastRangeSlots));
  if (ranges < 2 || !InsertByRanges(ranges, threads)) InsertInOrder(threads);
}

int64_t BlockIndex::PositionCount() const {
  int64_t size = static_cast<int64_t>(source_.size());
  return size < kBlockWindow ? 0 : (size - kBlockWindow) / stride_ + 1;
}

void BlockIndex::HashRound(int64_t first, std::span<uint32_t> homes, std::span<Hashed> round,
                           int threads) const {
  int64_t count = static_cast<int64_t>(round.size());
  int pieces = static_cast<int>((count + kHashPiece - 1) / kHashPiece);
  ParallelFor(pieces, threads, [&](int piece) {
    int64_t begin = piece * kHashPiece;
    int64_t end = std::min(count, begin + kHashPiece);
    const uint8_t* bytes = source_.data();
    int64_t at = (first + begin) * stride_;
    uint64_t hash = WindowHash(bytes + at);
    for (int64_t i = begin; i < end; ++i, at += stride_) {
      if (i > begin) {
        if (stride_ < kBlockWindow) {
          for (int64_t k = at - stride_; k < at; ++k) hash = RollHash(hash, bytes[k], bytes[k + kBlockWindow]);
        } else {
          hash = WindowHash(bytes + at);
        }
      }
      homes[i] = static_cast<uint32_t>(Slot(hash));
      round[i] = {Tag(hash), Check(hash)};
    }
  });
}

template <typename Visit>
void BlockIndex::ForEachRound(int threads, Visit visit) const {
  int64_t count = PositionCount();
  size_t most = static_cast<size_t>(std::min(count, kRoundPositions));
  std::vector<uint32_t> homes(most);
  std::vector<Hashed> round(most);
  for (int64_t first = 0; first < count; first += kRoundPositions) {
    size_t size = static_cast<size_t>(std::min(kRoundPositions, count - first));
    HashRound(first, {homes.data(), size}, {round.data(), size}, threads);
    visit(first, std::span<const uint32_t>(homes.data(), size), std::span<const Hashed>(round.data(), size));
  }
}

void BlockIndex::InsertInOrder(int threads) {
  ForEachRound(threads, [&](int64_t first, std::span<const uint32_t> homes, std::span<const Hashed> round) {
    for (size_t i = 0; i < round.size(); ++i) {
      if (i + kPrefetchAhead < round.size()) __builtin_prefetch(&slots_[homes[i + kPrefetchAhead]], 1);
      const Hashed& key = round[i];
      uint32_t held = key.tag | static_cast<uint32_t>(first + static_cast<int64_t>(i) + 1);
      size_t slot = homes[i];
      for (int probe = 0; probe < kProbes; ++probe, slot = (slot + 1) & slot_mask_) {
        if (slots_[slot] == 0) {
          slots_[slot] = held;
          checks_[slot] = key.check;
          break;
        }
      }
    }
  });
}

bool BlockIndex::InsertByRanges(int ranges, int threads) {
  int64_t slot_count = static_cast<int64_t>(slot_mask_) + 1;
  std::vector<Range> parts(ranges);
  for (int r = 0; r < ranges; ++r) {
    parts[r].low = slot_count * r / ranges;
    parts[r].high = slot_count * (r + 1) / ranges;
  }
  ForEachRound(threads, [&](int64_t first, std::span<const uint32_t> homes, std::span<const Hashed> round) {
    ParallelFor(ranges, threads, [&](int r) { InsertInRange(first, homes, round, &parts[r]); });
  });
  // The keys a range's spill holds are those the next range must take in
  // first; the last range's spill goes on at slot 0.
  for (int r = 1; r <= ranges; ++r) {
    if (!TakeSpill(parts[r - 1], &parts[r % ranges], r == ranges ? slot_count : 0)) {
      std::fill_n(slots_.get(), slot_count, 0);
      std::fill_n(checks_, slot_count, 0);
      return false;
    }
  }
  return true;
}

void BlockIndex::InsertInRange(int64_t first, std::span<const uint32_t> homes,
                               std::span<const Hashed> round, Range* range) {
  // The slots of a batch of positions are fetched at once, so that their
  // fetches from memory overlap; the positions go in in order all the same.
  constexpr int kBatch = 32;
  size_t batch[kBatch];
  int count = 0;
  auto place_batch = [&] {
    for (int b = 0; b < count; ++b) {
      const Hashed& key = round[batch[b]];
      uint32_t held = key.tag | static_cast<uint32_t>(first + static_cast<int64_t>(batch[b]) + 1);
      int64_t home = homes[batch[b]];
      for (int64_t slot = home; slot < home + kProbes; ++slot) {
        bool inside = slot < range->high;
        uint32_t* at = inside ? &slots_[slot] : &range->spill[slot - range->high];
        if (*at == 0) {
          *at = held;
          (inside ? checks_[slot] : range->spill_checks[slot - range->high]) = key.check;
          break;
        }
      }
    }
    count = 0;
  };
  for (size_t i = 0; i < round.size(); ++i) {
    if (homes[i] < range->low || homes[i] >= range->high) continue;
    __builtin_prefetch(&slots_[homes[i]], 1);
    batch[count++] = i;
    if (count == kBatch) place_batch();
  }
  place_batch();
}

bool BlockIndex::TakeSpill(const Range& before, Range* range, int64_t wrap) {
  std::vector<Placed> carried;
  for (int i = 0; i < kProbes - 1; ++i) {
    if (before.spill[i] == 0) continue;
    carried.push_back({before.spill[i], before.spill_checks[i], HomeOf(before.spill[i]) - wrap});
  }
  if (carried.empty()) return true;
  // Slots from range->low on are placed again, the carried keys among
  // the range's own in the order of their positions, until the seven
  // slots before the end agree with those placed without them: what
  // waits to be placed there is then the same, and so is all after it.
  for (int64_t width = 64; ; width *= 2) {
    int64_t end = std::min(range->low + width, range->high);
    if (end - range->low < kProbes) return false;
    std::vector<Placed> keys = carried;
    for (int64_t slot = range->low; slot < end + kProbes - 1; ++slot) {
      uint32_t held = slot < range->high ? slots_[slot] : range->spill[slot - range->high];
      uint8_t check = slot < range->high ? checks_[slot] : range->spill_checks[slot - range->high];
      if (held == 0) continue;
      int64_t home = HomeOf(held);
      if (home < end) keys.push_back({held, check, home});
    }
    std::sort(keys.begin(), keys.end(), [](const Placed& a, const Placed& b) {
      return (a.held & kNumberMask) < (b.held & kNumberMask);
    });
    std::vector<uint32_t> held(static_cast<size_t>(end - range->low + kProbes - 1), 0);
    std::vector<uint8_t> checks(held.size(), 0);
    for (const Placed& key : keys) {
      for (int64_t slot = std::max(key.home, range->low); slot < key.home + kProbes; ++slot) {
        if (held[slot - range->low] == 0) {
          held[slot - range->low] = key.held;
          checks[slot - range->low] = key.check;
          break;
        }
      }
    }
    bool settled = true;
    for (int64_t slot = end - (kProbes - 1); slot < end; ++slot) {
      settled = settled && held[slot - range->low] == slots_[slot] &&
                checks[slot - range->low] == checks_[slot];
    }
    if (settled) {
      std::copy(held.begin(), held.begin() + (end - range->low), slots_.get() + range->low);
      std::copy(checks.begin(), checks.begin() + (end - range->low), checks_ + range->low);
      return true;
    }
    if (end == range->high) return false;
  }
}

int64_t BlockIndex::HomeOf(uint32_t held) const {
  return static_cast<int64_t>(Slot(WindowHash(source_.data() + ((held & kNumberMask) - 1) * stride_)));
}

bool BlockIndex::operator==(const BlockIndex& other) const {
  size_t count = slot_mask_ + 1;
  return stride_ == other.stride_ && bits_ == other.bits_ &&
         std::equal(slots_.get(), slots_.get() + count, other.slots_.get()) &&
         std::equal(checks_, checks_ + count, other.checks_);
}

size_t BlockIndex::Slot(uint64_t hash) const {
  return static_cast<size_t>(Mixed(hash) >> (64 - bits_));
}

int BlockIndex::Candidates(uint64_t hash, const uint8_t* window, int64_t positions[kProbes]) const {
  int found = 0;
  size_t slot = Slot(hash);
  uint32_t tag = Tag(hash);
  uint8_t check = Check(hash);
  for (int probe = 0; probe < kProbes; ++probe, slot = (slot + 1) & slot_mask_) {
    uint32_t held = slots_[slot];
    if (held == 0) break;
    if ((held & ~kNumberMask) != tag || checks_[slot] != check) continue;
    int64_t position = ((held & kNumberMask) - 1) * stride_;
    if (std::memcmp(source_.data() + position, window, kBlockWindow) == 0) positions[found++] = position;
  }
  return found;
}

}  // namespace trelvan
