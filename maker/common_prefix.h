// The length of the run of equal bytes at the start of two byte strings,
// compared eight bytes at a time.
#ifndef TRELVAN_MAKER_COMMON_PREFIX_H_
#define TRELVAN_MAKER_COMMON_PREFIX_H_

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace trelvan {

inline int64_t CommonPrefix(const uint8_t* a, int64_t a_length, const uint8_t* b, int64_t b_length) {
  int64_t limit = std::min(a_length, b_length);
  int64_t i = 0;
  while (i + 8 <= limit) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + __builtin_ctzll(x ^ y) / 8;
    i += 8;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

}  // namespace trelvan

#endif  // TRELVAN_MAKER_COMMON_PREFIX_H_
