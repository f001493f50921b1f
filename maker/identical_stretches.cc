#include "maker/identical_stretches.h"

#include <algorithm>
#include <cstring>

#include "maker/common_prefix.h"
#include "maker/input_file.h"
#include "maker/parallel.h"

namespace trelvan {

namespace {

constexpr uint64_t kMultiplier = 0x100000001B3ULL;

constexpr uint64_t Power(uint64_t base, int exponent) {
  uint64_t power = 1;
  for (int i = 0; i < exponent; ++i) power *= base;
  return power;
}

// kMultiplier to the power kLargeBlock - 1: the weight of the byte that
// leaves a rolled block.
constexpr uint64_t kLeavingWeight = Power(kMultiplier, kLargeBlock - 1);

// The sum of every byte times kMultiplier to the power of the bytes after
// it, worked out in four interleaved lanes so that the multiplications
// overlap.
uint64_t BlockHash(const uint8_t* bytes) {
  constexpr uint64_t kLaneMultiplier = Power(kMultiplier, 4);
  uint64_t lanes[4] = {};
  for (int64_t i = 0; i < kLargeBlock; i += 4) {
    for (int j = 0; j < 4; ++j) lanes[j] = lanes[j] * kLaneMultiplier + bytes[i + j];
  }
  return ((lanes[0] * kMultiplier + lanes[1]) * kMultiplier + lanes[2]) * kMultiplier + lanes[3];
}

uint64_t RollBlockHash(uint64_t hash, uint8_t leaving, uint8_t entering) {
  return (hash - leaving * kLeavingWeight) * kMultiplier + entering;
}

// Source blocks hashed in pieces of this many, a fixed number.
constexpr int64_t kBlocksPerPiece = 4096;

// The source's whole blocks by hash: the first block of each hash.
class LargeBlockTable {
 public:
  LargeBlockTable(std::span<const uint8_t> source, int threads) : source_(source) {
    int64_t blocks = static_cast<int64_t>(source.size()) / kLargeBlock;
    hashes_.resize(blocks);
    int pieces = static_cast<int>((blocks + kBlocksPerPiece - 1) / kBlocksPerPiece);
    ParallelFor(pieces, threads, [&](int piece) {
      int64_t last = std::min(blocks, (piece + 1) * kBlocksPerPiece);
      for (int64_t b = piece * kBlocksPerPiece; b < last; ++b) {
        hashes_[b] = BlockHash(source.data() + b * kLargeBlock);
      }
    });
    int bits = 4;
    while ((int64_t{1} << bits) < 2 * blocks) ++bits;
    shift_ = 64 - bits;
    mask_ = (size_t{1} << bits) - 1;
    slots_.assign(size_t{1} << bits, 0);
    for (int64_t b = 0; b < blocks; ++b) {
      for (size_t slot = Slot(hashes_[b]);; slot = (slot + 1) & mask_) {
        if (slots_[slot] == 0) {
          slots_[slot] = static_cast<uint32_t>(b + 1);
          break;
        }
        if (hashes_[slots_[slot] - 1] == hashes_[b]) break;
      }
    }
  }

  // The source position of a block whose bytes equal the kLargeBlock bytes
  // at bytes (with the given hash), or -1.
  int64_t Find(uint64_t hash, const uint8_t* bytes) const {
    for (size_t slot = Slot(hash); slots_[slot] != 0; slot = (slot + 1) & mask_) {
      int64_t block = slots_[slot] - 1;
      if (hashes_[block] != hash) continue;
      int64_t position = block * kLargeBlock;
      return std::memcmp(source_.data() + position, bytes, kLargeBlock) == 0 ? position : -1;
    }
    return -1;
  }

 private:
  size_t Slot(uint64_t hash) const { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_); }

  std::span<const uint8_t> source_;
  std::vector<uint64_t> hashes_;
  std::vector<uint32_t> slots_;  // block number + 1, 0 for an empty slot
  int shift_ = 64;
  size_t mask_ = 0;
};

// The identical stretches of target[start, end): at each position the last
// stretch's diagonal is tried first, then the source block whose hash the
// next kLargeBlock bytes have; a stretch found is grown both ways.
void FindInPiece(const LargeBlockTable& table, std::span<const uint8_t> source,
                 std::span<const uint8_t> target, int64_t start, int64_t end,
                 std::vector<IdenticalStretch>* found) {
  const uint8_t* old_bytes = source.data();
  const uint8_t* new_bytes = target.data();
  int64_t old_size = static_cast<int64_t>(source.size());
  int64_t covered = start;
  bool on_diagonal = false;
  int64_t diagonal = 0;
  uint64_t hash = 0;
  int64_t hashed_at = -1;
  auto take = [&](int64_t at, int64_t from) {
    int64_t back = 0;
    while (at - back > covered && from - back > 0 && new_bytes[at - back - 1] == old_bytes[from - back - 1]) {
      ++back;
    }
    int64_t length = CommonPrefix(new_bytes + at, end - at, old_bytes + from, old_size - from);
    found->push_back({at - back, from - back, length + back});
    on_diagonal = true;
    diagonal = from - at;
    covered = at + length;
    return covered;
  };
  for (int64_t x = start; x < end;) {
    int64_t along = x + diagonal;
    // Near the piece's end, the bytes up to it.
    int64_t needed = std::min(kDiagonalResume, end - x);
    if (on_diagonal && along >= 0 && along + needed <= old_size &&
        CommonPrefix(new_bytes + x, needed, old_bytes + along, needed) == needed) {
      x = take(x, along);
      continue;
    }
    if (x + kLargeBlock > end) {
      if (!on_diagonal) break;
      ++x;  // the diagonal may still be taken up again before the end
      continue;
    }
    hash = hashed_at >= start && hashed_at == x - 1
               ? RollBlockHash(hash, new_bytes[x - 1], new_bytes[x + kLargeBlock - 1])
               : BlockHash(new_bytes + x);
    hashed_at = x;
    int64_t from = table.Find(hash, new_bytes + x);
    if (from >= 0) {
      x = take(x, from);
      continue;
    }
    ++x;
  }
}

}  // namespace

std::vector<IdenticalStretch> IdenticalStretches(std::span<const uint8_t> source,
                                                 std::span<const uint8_t> target,
                                                 int64_t piece_size, int threads) {
  int64_t new_size = static_cast<int64_t>(target.size());
  if (static_cast<int64_t>(source.size()) < kLargeBlock || new_size < kLargeBlock) return {};
  PassReleasesPages released_here;
  LargeBlockTable table(source, threads);
  int pieces = static_cast<int>((new_size + piece_size - 1) / piece_size);
  std::vector<std::vector<IdenticalStretch>> found(pieces);
  for (int first = 0; first < pieces; first += threads) {
    ParallelFor(std::min(threads, pieces - first), threads, [&](int i) {
      int p = first + i;
      FindInPiece(table, source, target, p * piece_size, std::min(new_size, (p + 1) * piece_size),
                  &found[p]);
    });
    ReleaseInputPagesOver();
  }
  std::vector<IdenticalStretch> stretches;
  for (const std::vector<IdenticalStretch>& part : found) {
    stretches.insert(stretches.end(), part.begin(), part.end());
  }
  return stretches;
}

}  // namespace trelvan
