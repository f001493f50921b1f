// An index of the source by blocks at a fixed stride: the hash of the
// window of bytes at every stride-th position, in a table of bounded size
// (about 10 bytes per stride of source). It finds every run of the target
// that equals the source for at least kBlockWindow + stride - 1 bytes, in
// time that grows with the files' sizes alone.
#ifndef TRELVAN_MAKER_BLOCK_INDEX_H_
#define TRELVAN_MAKER_BLOCK_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace trelvan {

// Bytes hashed at each indexed position.
inline constexpr int64_t kBlockWindow = 16;

// The densest stride an index has.
inline constexpr int64_t kLeastStride = 2;

// The hash of kBlockWindow bytes, which RollHash moves one byte on.
uint64_t WindowHash(const uint8_t* bytes);
uint64_t RollHash(uint64_t hash, uint8_t leaving, uint8_t entering);

class BlockIndex {
 public:
  // Indexes source, which must outlive the index: at every least_stride-th
  // position (a power of two), or at a larger power of two for a large
  // source, so that the table holds at most 2^26 slots (320 MiB). Built on
  // at most threads threads; the table is the same for any number.
  explicit BlockIndex(std::span<const uint8_t> source, int64_t least_stride = kLeastStride,
                      int threads = 1);

  // Whether both tables hold the same slots, bit for bit.
  bool operator==(const BlockIndex& other) const;

  int64_t stride() const { return stride_; }

  // Source positions whose window has the hash and equals window (the
  // kBlockWindow bytes at window), at most kProbes of them, the earliest
  // first; returns how many were written to positions. A window that
  // recurs in the source is indexed at its first kProbes places at most,
  // so that a run of zeros takes a few slots, not the table.
  static constexpr int kProbes = 8;
  int Candidates(uint64_t hash, const uint8_t* window, int64_t positions[kProbes]) const;

 private:
  // The bits of an indexed position's hash that the table keeps, besides
  // its home: the slot where its probes start, kept apart.
  struct Hashed {
    uint32_t tag;
    uint8_t check;
  };
  // A slot's word and check as placed, and its key's home.
  struct Placed {
    uint32_t held;
    uint8_t check;
    int64_t home;
  };
  // The slots [low, high), filled by one thread with the positions whose
  // home is there; the slots just after them that those positions reached.
  struct Range {
    int64_t low = 0;
    int64_t high = 0;
    uint32_t spill[kProbes - 1] = {};
    uint8_t spill_checks[kProbes - 1] = {};
  };

  size_t Slot(uint64_t hash) const;
  int64_t PositionCount() const;
  int64_t HomeOf(uint32_t held) const;
  // Hashes the positions numbered first on into homes and round.
  void HashRound(int64_t first, std::span<uint32_t> homes, std::span<Hashed> round, int threads) const;
  // Calls visit(first, homes, round) for the hashed positions in order, a round at
  // a time.
  template <typename Visit>
  void ForEachRound(int threads, Visit visit) const;
  // Every position goes into the first free of its kProbes slots, in order.
  void InsertInOrder(int threads);
  // The same table from ranges of slots filled side by side, each one's
  // start then placed again with the positions spilled into it; false
  // (and an empty table) where that start does not settle in the range.
  bool InsertByRanges(int ranges, int threads);
  void InsertInRange(int64_t first, std::span<const uint32_t> homes, std::span<const Hashed> round,
                     Range* range);
  bool TakeSpill(const Range& before, Range* range, int64_t wrap);

  std::span<const uint8_t> source_;
  int64_t stride_ = 1;
  int bits_ = 0;
  // The indexed position's number (position / stride_) + 1 and a tag of its
  // hash, 0 for an empty slot: 2^bits_ of them, followed in the same
  // memory by checks_, more bits of each slot's hash.
  std::unique_ptr<uint32_t[], std::function<void(uint32_t*)>> slots_;
  uint8_t* checks_ = nullptr;
  size_t slot_mask_ = 0;
};

}  // namespace trelvan

#endif  // TRELVAN_MAKER_BLOCK_INDEX_H_
