// Seeded random file contents and edits for the maker's tests: the kinds of
// change a new version brings (edited, inserted, deleted and moved blocks,
// zero and random regions, shifted pointer tables).
#ifndef TRELVAN_MAKER_RANDOM_EDITS_H_
#define TRELVAN_MAKER_RANDOM_EDITS_H_

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace trelvan {

inline std::vector<uint8_t> RandomContent(std::mt19937_64* rng, size_t size) {
  std::vector<uint8_t> bytes(size);
  size_t i = 0;
  while (i < size) {
    size_t block = std::min<size_t>(size - i, 1 + (*rng)() % 4096);
    switch ((*rng)() % 4) {
      case 0:  // zeros
        break;
      case 1:  // text-like
        for (size_t j = 0; j < block; ++j) bytes[i + j] = static_cast<uint8_t>('a' + (*rng)() % 16);
        break;
      default:
        for (size_t j = 0; j < block; ++j) bytes[i + j] = static_cast<uint8_t>((*rng)());
        break;
    }
    i += block;
  }
  return bytes;
}

// A new version of old with a few random edits of every kind.
inline std::vector<uint8_t> EditContent(std::mt19937_64* rng, std::vector<uint8_t> bytes) {
  int edits = 1 + static_cast<int>((*rng)() % 8);
  for (int e = 0; e < edits; ++e) {
    size_t size = bytes.size();
    size_t at = size == 0 ? 0 : (*rng)() % (size + 1);
    size_t length = 1 + (*rng)() % 3000;
    switch ((*rng)() % 6) {
      case 0: {  // overwrite a few bytes
        for (size_t j = at; j < std::min(size, at + length % 16); ++j) bytes[j] = static_cast<uint8_t>((*rng)());
        break;
      }
      case 1: {  // insert random or zero bytes
        std::vector<uint8_t> inserted = RandomContent(rng, length);
        bytes.insert(bytes.begin() + at, inserted.begin(), inserted.end());
        break;
      }
      case 2:  // delete
        bytes.erase(bytes.begin() + at, bytes.begin() + std::min(size, at + length));
        break;
      case 3: {  // move a block elsewhere
        size_t end = std::min(size, at + length);
        std::vector<uint8_t> block(bytes.begin() + at, bytes.begin() + end);
        bytes.erase(bytes.begin() + at, bytes.begin() + end);
        size_t to = bytes.empty() ? 0 : (*rng)() % (bytes.size() + 1);
        bytes.insert(bytes.begin() + to, block.begin(), block.end());
        break;
      }
      case 4: {  // shift every fourth byte of a region, as relocated pointers do
        uint8_t shift = static_cast<uint8_t>(1 + (*rng)() % 255);
        for (size_t j = at; j < std::min(size, at + length); j += 4) bytes[j] = static_cast<uint8_t>(bytes[j] + shift);
        break;
      }
      default:  // truncate or grow at the end
        if ((*rng)() % 2 == 0 && size > 0) {
          bytes.resize(size - std::min(size, length));
        } else {
          std::vector<uint8_t> grown = RandomContent(rng, length);
          bytes.insert(bytes.end(), grown.begin(), grown.end());
        }
        break;
    }
  }
  return bytes;
}

// A relocation table between two random blocks, old and new: entries of
// three 8-byte fields (an address that grows by 16, a constant kind, a
// value that grows by 32). In the new version both growing fields are moved
// by 0x10100, so every entry differs from its old self in two bytes of each,
// but from the entry before it in one byte of each.
struct TablePair {
  std::vector<uint8_t> old_bytes;
  std::vector<uint8_t> new_bytes;
  size_t table_start = 0;
  size_t table_end = 0;
};

inline TablePair RelocationTablePair(std::mt19937_64* rng, size_t entries) {
  std::vector<uint8_t> before(4000);
  std::vector<uint8_t> after(4000);
  for (uint8_t& byte : before) byte = static_cast<uint8_t>((*rng)());
  for (uint8_t& byte : after) byte = static_cast<uint8_t>((*rng)());
  auto table = [&](uint64_t moved) {
    std::vector<uint8_t> bytes = before;
    for (uint64_t i = 0; i < entries; ++i) {
      for (uint64_t field : {0x401000 + 16 * i + moved, uint64_t{8}, 0x7A0000 + 32 * i + moved}) {
        for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<uint8_t>(field >> (8 * b)));
      }
    }
    bytes.insert(bytes.end(), after.begin(), after.end());
    return bytes;
  };
  return {table(0), table(0x10100), before.size(), before.size() + 24 * entries};
}

}  // namespace trelvan

#endif  // TRELVAN_MAKER_RANDOM_EDITS_H_
