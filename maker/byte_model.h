// A model of what a literal or diff byte costs once the patch is compressed,
// in eighths of a bit. A compressor codes a run of one repeated byte as a
// few matches of at most kLongestMatch bytes each: the run's first repeat
// and every kLongestMatch-th cost a match, the others nothing, so a long run
// of zeros (the added bytes of an unchanged stretch) is nearly free. A byte
// that repeats one two to four back (a short period, as in tables) costs
// little, any other costs in full.
#ifndef TRELVAN_MAKER_BYTE_MODEL_H_
#define TRELVAN_MAKER_BYTE_MODEL_H_

#include <cstdint>
#include <vector>

namespace trelvan {

// Model costs, in eighths of a bit.
inline constexpr int64_t kFullByteCost = 64;
inline constexpr int64_t kNearRepeatCost = 24;
inline constexpr int64_t kRunStartCost = 32;
inline constexpr int64_t kRunMatchCost = 40;
inline constexpr int64_t kLongestMatch = 273;

struct ByteModel {
  uint32_t history = 0;  // the last four bytes, the latest lowest
  int64_t repeats = 0;   // bytes in a row equal to the one before them

  // Modelled eighths of a bit of the next byte of the stream.
  int64_t Cost(uint8_t byte) {
    int64_t cost = kFullByteCost;
    if ((history & 0xFF) == byte) {
      ++repeats;
      cost = repeats == 1 ? kRunStartCost : repeats % kLongestMatch == 0 ? kRunMatchCost : 0;
    } else {
      repeats = 0;
      if (((history >> 8) & 0xFF) == byte || ((history >> 16) & 0xFF) == byte ||
          (history >> 24) == byte) {
        cost = kNearRepeatCost;
      }
    }
    history = (history << 8) | byte;
    return cost;
  }
};

// Modelled eighths of a bit of a whole stream.
int64_t ModelCost(const std::vector<uint8_t>& bytes);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_BYTE_MODEL_H_
