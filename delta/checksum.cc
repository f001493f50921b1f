#include "delta/checksum.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "delta/source_view.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TRELVAN_CRC_FOLDING 1
#endif

namespace trelvan {

namespace {

// Eight tables: entry i of table k is the register after shifting byte i
// and then k zero bytes through it. Table 0 is the usual byte table.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t value = i;
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1)));
    tables[0][i] = value;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (size_t k = 1; k < 8; ++k) {
      const uint32_t previous = tables[k - 1][i];
      tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr auto kTables = MakeTables();

// Eight bytes at a time through the eight tables, the rest byte by byte.
uint32_t SlicedUpdate(uint32_t value, const uint8_t* data, size_t count) {
  for (; count >= 8; data += 8, count -= 8) {
    uint32_t low, high;
    memcpy(&low, data, 4);
    memcpy(&high, data + 4, 4);
    low ^= value;  // the register meets the first four bytes (little-endian host)
    value = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
            kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^
            kTables[3][high & 0xFF] ^ kTables[2][(high >> 8) & 0xFF] ^
            kTables[1][(high >> 16) & 0xFF] ^ kTables[0][high >> 24];
  }
  for (; count > 0; ++data, --count) value = kTables[0][(value ^ *data) & 0xFF] ^ (value >> 8);
  return value;
}

#if TRELVAN_CRC_FOLDING
// Below this many bytes the tables are as fast as folding.
constexpr size_t kFoldingMinimum = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x carried 128 bits further (by the powers of x in k) and next added.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The register over count bytes (at least 64, a multiple of 16) by folding
// 512 bits at a time with carry-less multiplication and a Barrett reduction
// at the end; the constants are powers of x modulo the reflected polynomial.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldingUpdate(uint32_t value,
                                                                 const uint8_t* data,
                                                                 size_t count) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(value)));
  __m128i x2 = Load(data + 16);
  __m128i x3 = Load(data + 32);
  __m128i x4 = Load(data + 48);
  data += 64;
  count -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; count >= 64; data += 64, count -= 64) {
    x1 = Fold(x1, k, Load(data));
    x2 = Fold(x2, k, Load(data + 16));
    x3 = Fold(x3, k, Load(data + 32));
    x4 = Fold(x4, k, Load(data + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  for (; count >= 16; data += 16, count -= 16) x1 = Fold(x1, k, Load(data));

  // 128 bits to 64, then Barrett reduction to 32.
  __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x2b);
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
  x2b = _mm_clmulepi64_si128(_mm_and_si128(x2b, mask), k, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}
#endif

// ChecksumSpan that also tells whether every byte of the span was read.
bool ChecksumSpanChecked(File* file, int64_t from, int64_t to, uint32_t* value) {
  if (to <= from) return true;
  SourceView view;
  OpenSourceView(file, &view);
  const bool read = ChecksumSourceSpan(&view, from, to, value);
  CloseSourceView(&view);
  return read;
}

// Both spans of the range checksum, through the view; false when a byte
// could not be read.
bool RangeChecksumOfView(SourceView* view, int64_t start, int64_t length, uint32_t* value) {
  const int64_t size = view->size;
  *value = 0xFFFFFFFFu;
  if (length == 0) return ChecksumSourceSpan(view, 0, size, value);
  const bool first_read = ChecksumSourceSpan(view, 0, start, value);
  const bool second_read = ChecksumSourceSpan(view, start + length, size, value);
  return first_read && second_read;
}

// Both spans of the range checksum, through one view of the file; false
// when a byte could not be read.
bool RangeChecksumChecked(File* file, int64_t start, int64_t length, uint32_t* value) {
  SourceView view;
  OpenSourceView(file, &view);
  const bool read = RangeChecksumOfView(&view, start, length, value);
  CloseSourceView(&view);
  return read;
}

}  // namespace

uint32_t Crc32Update(uint32_t value, const void* bytes, int32_t count) {
  if (count <= 0) return value;
  const auto* data = static_cast<const uint8_t*>(bytes);
  size_t left = static_cast<size_t>(count);
#if TRELVAN_CRC_FOLDING
  static const bool folding = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  if (folding && left >= kFoldingMinimum) {
    const size_t folded = left & ~size_t{15};
    value = FoldingUpdate(value, data, folded);
    data += folded;
    left -= folded;
  }
#endif
  return SlicedUpdate(value, data, left);
}

uint32_t ChecksumSpan(File* file, int32_t from, int32_t to, uint32_t value) {
  ChecksumSpanChecked(file, from, to, &value);
  return value;
}

uint32_t RangeChecksum(File* file, int32_t skip_start, int32_t skip_length) {
  uint32_t value;
  RangeChecksumChecked(file, skip_start, skip_length, &value);
  return value;
}

bool RangeChecksumOf(File* file, int32_t skip_start, int32_t skip_length, uint32_t* value) {
  if (skip_length != 0 && (skip_start < 0 || skip_start > FileSize(*file))) return false;
  return RangeChecksumChecked(file, skip_start, skip_length, value);
}

bool RangeChecksumThrough(SourceView* view, int32_t skip_start, int32_t skip_length,
                          uint32_t* value) {
  if (skip_length != 0 && (skip_start < 0 || skip_start > view->size)) return false;
  return RangeChecksumOfView(view, skip_start, skip_length, value);
}

bool RangeChecksumMatches(File* file, int32_t skip_start, int32_t skip_length,
                          uint32_t expected) {
  uint32_t value;
  return RangeChecksumOf(file, skip_start, skip_length, &value) && value == expected;
}

RunningChecksum StartRunningChecksum(int32_t skip_start, int32_t skip_length) {
  RunningChecksum checksum;
  checksum.skip_start = skip_start;
  checksum.skip_end = int64_t{skip_start} + (skip_length > 0 ? skip_length : 0);
  checksum.negative_skip = skip_length < 0;
  return checksum;
}

namespace {

// Pieces shorter than this are gathered.
constexpr int32_t kShortPiece = 256;

// Takes the next count bytes of the file into the value, leaving out those
// in the skip range.
void Cover(RunningChecksum* checksum, const uint8_t* data, int64_t count) {
  const int64_t begin = checksum->covered;
  const int64_t end = begin + count;
  checksum->covered = end;
  // The part before the skip range, then the part behind it.
  const int64_t before = std::min(end, checksum->skip_start) - begin;
  if (before > 0) {
    checksum->value = Crc32Update(checksum->value, data, static_cast<int32_t>(before));
  }
  const int64_t behind_from = std::max(begin, checksum->skip_end);
  if (behind_from < end) {
    checksum->value = Crc32Update(checksum->value, data + (behind_from - begin),
                                  static_cast<int32_t>(end - behind_from));
  }
}

void CoverGathered(RunningChecksum* checksum) {
  Cover(checksum, checksum->gathered, checksum->size - checksum->covered);
}

}  // namespace

void AddToRunningChecksum(RunningChecksum* checksum, const void* bytes, int32_t count) {
  if (count <= 0) return;
  const auto* data = static_cast<const uint8_t*>(bytes);
  const int64_t gathered = checksum->size - checksum->covered;
  if (count < kShortPiece) {
    if (gathered + count > kRunningChecksumGather) CoverGathered(checksum);
    memcpy(checksum->gathered + (checksum->size - checksum->covered), data,
           static_cast<size_t>(count));
    checksum->size += count;
    return;
  }
  CoverGathered(checksum);
  checksum->size += count;
  Cover(checksum, data, count);
}

bool RunningChecksumMatches(const RunningChecksum& checksum, int64_t expected_size,
                            uint32_t expected_checksum, bool* matches) {
  if (checksum.negative_skip) return false;
  RunningChecksum whole = checksum;
  CoverGathered(&whole);
  const bool skipping = whole.skip_end != whole.skip_start;
  *matches = whole.size == expected_size &&
             !(skipping && (whole.skip_start < 0 || whole.skip_start > whole.size)) &&
             whole.value == expected_checksum;
  return true;
}

}  // namespace trelvan
