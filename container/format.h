// The patch container's record layouts and constants. The applier reads
// them and the patch maker writes them; this is their one definition.
//
// Container, in file order: the 76-byte patch header, the info text, the
// backup directory name (length-prefixed), the file entries, the 8-byte
// trailer. Integers are little-endian, names are one length byte followed by
// that many characters.
#ifndef TRELVAN_CONTAINER_FORMAT_H_
#define TRELVAN_CONTAINER_FORMAT_H_

#include <cstdint>

namespace trelvan {

inline constexpr uint32_t kContainerMagic = 0x3E7F8443;  // bytes 43 84 7F 3E
inline constexpr uint32_t kFormatVersion = 190;

inline constexpr int kTrailerSize = 8;        // u32 container length, u32 magic
inline constexpr int kPatchHeaderSize = 76;
inline constexpr int kHeaderVersionOffset = 4;
inline constexpr int kHeaderKindOffset = 8;
inline constexpr int kHeaderInfoLengthOffset = 74;
inline constexpr uint8_t kTreeModeKind = 2;   // any other kind: single-file
inline constexpr int kMaxInfoLength = 1002;

// Entry kinds; in tree mode each entry begins with its kind byte.
inline constexpr uint8_t kEndMarker = 0;
inline constexpr uint8_t kPatchedFileEntry = 1;
inline constexpr uint8_t kEmbeddedFileEntry = 2;

inline constexpr int kEntryHeaderSize = 16;
inline constexpr int kSkipRangeSize = 8;
inline constexpr int kStepRecordSize = 32;
inline constexpr int kEmbeddedHeaderSize = 8;
inline constexpr int kMaxSteps = 20;
inline constexpr int kStreamCount = 5;

inline constexpr uint16_t kEntryHasSkipRanges = 1;  // entry flags bit 0
inline constexpr uint8_t kStepSumLimit = 1;         // step flags bit 0
inline constexpr uint8_t kStepPlainTails = 2;       // step flags bit 1

// Streams of a step, in the order they are stored.
enum Stream : int {
  kControlStream = 0,
  kFlagStream = 1,
  kSignStream = 2,
  kLiteralStream = 3,
  kDiffStream = 4,
};

// A byte range that the range checksum leaves out; length 0 leaves out
// nothing.
struct SkipRange {
  uint32_t start = 0;
  uint32_t length = 0;
};

struct EntryHeader {
  uint32_t new_crc = 0;   // range checksum of the finished file
  uint32_t new_size = 0;
  uint16_t file_time = 0;  // DOS packed time
  uint16_t file_date = 0;  // DOS packed date
  uint16_t step_count = 0;
  uint16_t flags = 0;
};

struct StepRecord {
  uint32_t source_crc = 0;
  uint32_t source_size = 0;
  uint32_t stream_length[kStreamCount] = {};
  uint16_t tail_interval = 0;
  uint8_t flags = 0;
  uint8_t chunk_size = 0;
};

struct EmbeddedHeader {
  uint32_t data_length = 0;
  uint16_t file_time = 0;
  uint16_t file_date = 0;
};

uint16_t LoadU16(const uint8_t* bytes);
uint32_t LoadU32(const uint8_t* bytes);
void StoreU16(uint16_t value, uint8_t* bytes);
void StoreU32(uint32_t value, uint8_t* bytes);

void DecodeEntryHeader(const uint8_t bytes[kEntryHeaderSize], EntryHeader* header);
void EncodeEntryHeader(const EntryHeader& header, uint8_t bytes[kEntryHeaderSize]);
void DecodeSkipRange(const uint8_t bytes[kSkipRangeSize], SkipRange* range);
void EncodeSkipRange(const SkipRange& range, uint8_t bytes[kSkipRangeSize]);
void DecodeStepRecord(const uint8_t bytes[kStepRecordSize], StepRecord* record);
void EncodeStepRecord(const StepRecord& record, uint8_t bytes[kStepRecordSize]);
void DecodeEmbeddedHeader(const uint8_t bytes[kEmbeddedHeaderSize], EmbeddedHeader* header);
void EncodeEmbeddedHeader(const EmbeddedHeader& header, uint8_t bytes[kEmbeddedHeaderSize]);

// The DOS date-and-time stamp: date in the high half, time in the low half.
inline uint32_t DosStamp(uint16_t date, uint16_t time) {
  return (static_cast<uint32_t>(date) << 16) | time;
}

}  // namespace trelvan

#endif  // TRELVAN_CONTAINER_FORMAT_H_
