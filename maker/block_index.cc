#include "maker/block_index.h"

#include <cstring>
#include <new>

#include "maker/maker_host.h"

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
// A search over few bytes is given a sparser index: about this many
// positions for each byte searched.
constexpr int64_t kPositionsPerSearched = 64;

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

}  // namespace

uint64_t WindowHash(const uint8_t* bytes) {
  uint64_t hash = 0;
  for (int64_t i = 0; i < kBlockWindow; ++i) hash = hash * kMultiplier + bytes[i] + 1;
  return hash;
}

uint64_t RollHash(uint64_t hash, uint8_t leaving, uint8_t entering) {
  return (hash - (leaving + 1ULL) * kLeavingWeight) * kMultiplier + entering + 1;
}

BlockIndex::BlockIndex(std::span<const uint8_t> source, int64_t least_stride) : source_(source) {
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
  // The slots of a batch of positions are looked up at once, so that their
  // fetches from memory overlap; the positions go in in order all the same.
  constexpr int kBatch = 32;
  size_t batch[kBatch];
  uint32_t tags[kBatch];
  uint8_t checks[kBatch];
  const uint8_t* bytes = source.data();
  uint64_t hash = size >= kBlockWindow ? WindowHash(bytes) : 0;
  int64_t hashed_at = 0;
  for (int64_t first = 0; first + kBlockWindow <= size; first += kBatch * stride_) {
    int count = 0;
    for (int64_t at = first; count < kBatch && at + kBlockWindow <= size; at += stride_, ++count) {
      if (stride_ < kBlockWindow) {
        for (; hashed_at < at; ++hashed_at) {
          hash = RollHash(hash, bytes[hashed_at], bytes[hashed_at + kBlockWindow]);
        }
      } else {
        hash = WindowHash(bytes + at);
      }
      batch[count] = Slot(hash);
      tags[count] = Tag(hash);
      checks[count] = Check(hash);
      __builtin_prefetch(&slots_[batch[count]], 1);
    }
    for (int i = 0; i < count; ++i) {
      size_t slot = batch[i];
      for (int probe = 0; probe < kProbes; ++probe, slot = (slot + 1) & slot_mask_) {
        if (slots_[slot] == 0) {
          slots_[slot] = tags[i] | static_cast<uint32_t>(first / stride_ + i + 1);
          checks_[slot] = checks[i];
          break;
        }
      }
    }
  }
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
