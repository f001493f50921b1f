// A first, cheap pass over a pair of files: the long stretches of the
// target that equal the source, found through hashes of large source
// blocks, and, once one is found, by following its diagonal on past the
// bytes that differ. Where almost nothing changed it covers the target in
// about the time of reading both files, and the finer search (maker/
// matcher.h) is left only the little that remains.
#ifndef TRELVAN_MAKER_IDENTICAL_STRETCHES_H_
#define TRELVAN_MAKER_IDENTICAL_STRETCHES_H_

#include <cstdint>
#include <span>
#include <vector>

namespace trelvan {

// Bytes of each hashed source block: a stretch at least twice as long (less
// one byte) is always found.
inline constexpr int64_t kLargeBlock = 1024;

// Equal bytes that take the last stretch's diagonal up again (or those
// up to the end of the piece searched).
inline constexpr int64_t kDiagonalResume = 32;

// target[target, target + length) equals the source from source on.
struct IdenticalStretch {
  int64_t target = 0;
  int64_t source = 0;
  int64_t length = 0;
};

// The identical stretches of target against source, in ascending target
// order, none overlapping and none crossing a multiple of piece_size in the
// target: each piece is searched on its own, on up to threads threads (the
// stretches are the same for any number).
std::vector<IdenticalStretch> IdenticalStretches(std::span<const uint8_t> source,
                                                 std::span<const uint8_t> target,
                                                 int64_t piece_size, int threads);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_IDENTICAL_STRETCHES_H_
