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
#include <cstring>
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

  // Goes on after bytes that were not modelled; last_four are the last four
  // of them, the latest lowest.
  void Resume(uint32_t last_four) {
    history = last_four;
    repeats = 0;
  }

  // Whether the next byte would repeat the one before.
  bool Repeats(uint8_t byte) const { return (history & 0xFF) == byte; }

  // Modelled eighths of a bit of count more bytes (count > 0) equal to the
  // last one, the sum that as many calls of Cost give.
  int64_t CostOfRepeats(int64_t count) {
    int64_t first = repeats + 1;
    repeats += count;
    int64_t cost = kRunMatchCost * (repeats / kLongestMatch - (first - 1) / kLongestMatch);
    if (first == 1) cost += kRunStartCost;
    uint32_t byte = history & 0xFF;
    uint32_t repeated = byte * 0x01010101u;
    history = count >= 4 ? repeated : (history << (8 * count)) | (repeated >> (8 * (4 - count)));
    return cost;
  }
};

// Whether the eight bytes at bytes all equal byte.
inline bool EightTimes(const uint8_t* bytes, uint8_t byte) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word == byte * 0x0101010101010101ULL;
}

// Modelled eighths of a bit of the next size bytes of a stream, as Cost
// byte by byte gives.
int64_t ModelCost(ByteModel* model, const uint8_t* bytes, size_t size);

// Modelled eighths of a bit of a whole stream.
int64_t ModelCost(const std::vector<uint8_t>& bytes);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_BYTE_MODEL_H_
