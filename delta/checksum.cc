#include "delta/checksum.h"

#include <zlib.h>

#include <algorithm>

namespace trelvan {

namespace {

// The checksum streams the file through one buffer of this size; the result
// does not depend on it. Pieces this large are read straight into the buffer,
// past the file's own.
constexpr int32_t kChecksumPiece = 256 * 1024;

// ChecksumSpan that also tells whether every byte of the span was read.
bool ChecksumSpanChecked(File* file, int64_t from, int64_t to, uint32_t* value) {
  if (to <= from) return true;
  if (!SeekFile(file, from)) return false;
  static uint8_t buffer[kChecksumPiece];
  int64_t left = to - from;
  while (left > 0) {
    int32_t piece = left < kChecksumPiece ? static_cast<int32_t>(left) : kChecksumPiece;
    int32_t got = ReadFile(file, buffer, piece);
    if (got <= 0) return false;
    *value = Crc32Update(*value, buffer, got);
    left -= got;
  }
  return true;
}

// Both spans of the range checksum; false when a byte could not be read.
bool RangeChecksumChecked(File* file, int64_t start, int64_t length, uint32_t* value) {
  int64_t size = FileSize(*file);
  *value = 0xFFFFFFFFu;
  if (length == 0) return ChecksumSpanChecked(file, 0, size, value);
  bool first_read = ChecksumSpanChecked(file, 0, start, value);
  bool second_read = ChecksumSpanChecked(file, start + length, size, value);
  return first_read && second_read;
}

}  // namespace

uint32_t Crc32Update(uint32_t value, const void* bytes, int32_t count) {
  // zlib's crc32 keeps the register inverted between calls; ours is the
  // register itself.
  if (count <= 0) return value;
  return static_cast<uint32_t>(
      ~crc32(~value, static_cast<const Bytef*>(bytes), static_cast<uInt>(count)));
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

bool RangeChecksumMatches(File* file, int32_t skip_start, int32_t skip_length,
                          uint32_t expected) {
  if (skip_length != 0 && (skip_start < 0 || skip_start > FileSize(*file))) return false;
  uint32_t value;
  return RangeChecksumChecked(file, skip_start, skip_length, &value) && value == expected;
}

RunningChecksum StartRunningChecksum(int32_t skip_start, int32_t skip_length) {
  RunningChecksum checksum;
  checksum.skip_start = skip_start;
  checksum.skip_end = int64_t{skip_start} + (skip_length > 0 ? skip_length : 0);
  checksum.negative_skip = skip_length < 0;
  return checksum;
}

void AddToRunningChecksum(RunningChecksum* checksum, const void* bytes, int32_t count) {
  const auto* data = static_cast<const uint8_t*>(bytes);
  const int64_t begin = checksum->size;
  const int64_t end = begin + count;
  checksum->size = end;
  // The part before the skip range, then the part behind it.
  const int64_t before = std::min(end, checksum->skip_start) - begin;
  if (before > 0) checksum->value = Crc32Update(checksum->value, data, static_cast<int32_t>(before));
  const int64_t behind_from = std::max(begin, checksum->skip_end);
  if (behind_from < end) {
    checksum->value = Crc32Update(checksum->value, data + (behind_from - begin),
                                  static_cast<int32_t>(end - behind_from));
  }
}

bool RunningChecksumMatches(const RunningChecksum& checksum, int64_t expected_size,
                            uint32_t expected_checksum, bool* matches) {
  if (checksum.negative_skip) return false;
  const bool skipping = checksum.skip_end != checksum.skip_start;
  *matches = checksum.size == expected_size &&
             !(skipping && (checksum.skip_start < 0 || checksum.skip_start > checksum.size)) &&
             checksum.value == expected_checksum;
  return true;
}

}  // namespace trelvan
