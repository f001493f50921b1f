/*
 * Converts the container's fixed-size records between their little-endian byte form and the
 * header's structs, with one Decode and one Encode per record. Each pair uses the same offsets, so
 * encoding a decoded record gives back the same bytes. The Load and Store helpers build values
 * from the lowest address up, whatever the host's byte order. Buffer sizes and field values are
 * not checked.
 */
#include "container/format.h"

namespace trelvan {

uint16_t LoadU16(const uint8_t* bytes) {
  // Each byte is promoted to int before the shift, so no bits are lost; {0x34, 0x12} gives 0x1234.
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

uint32_t LoadU32(const uint8_t* bytes) {
  // The bytes are widened to uint32_t first, so that bytes[3] << 24 cannot reach the sign bit of
  // an int.
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void StoreU16(uint16_t value, uint8_t* bytes) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

void StoreU32(uint32_t value, uint8_t* bytes) {
  // Lowest byte first: 0x56781234 is stored as 34 12 78 56.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

void DecodeEntryHeader(const uint8_t bytes[kEntryHeaderSize], EntryHeader* header) {
  header->new_crc = LoadU32(bytes);
  header->new_size = LoadU32(bytes + 4);
  // Time sits at 8 and date at 10, so these four bytes read as one u32 equal DosStamp(date, time).
  header->file_time = LoadU16(bytes + 8);
  header->file_date = LoadU16(bytes + 10);
  header->step_count = LoadU16(bytes + 12);
  header->flags = LoadU16(bytes + 14);
}

void EncodeEntryHeader(const EntryHeader& header, uint8_t bytes[kEntryHeaderSize]) {
  StoreU32(header.new_crc, bytes);
  StoreU32(header.new_size, bytes + 4);
  StoreU16(header.file_time, bytes + 8);
  StoreU16(header.file_date, bytes + 10);
  StoreU16(header.step_count, bytes + 12);
  StoreU16(header.flags, bytes + 14);
}

void DecodeSkipRange(const uint8_t bytes[kSkipRangeSize], SkipRange* range) {
  range->start = LoadU32(bytes);
  range->length = LoadU32(bytes + 4);
}

void EncodeSkipRange(const SkipRange& range, uint8_t bytes[kSkipRangeSize]) {
  StoreU32(range.start, bytes);
  StoreU32(range.length, bytes + 4);
}

void DecodeStepRecord(const uint8_t bytes[kStepRecordSize], StepRecord* record) {
  record->source_crc = LoadU32(bytes);
  record->source_size = LoadU32(bytes + 4);
  // The five lengths sit at offsets 8 to 24 in Stream order and end at 28.
  for (int k = 0; k < kStreamCount; ++k) record->stream_length[k] = LoadU32(bytes + 8 + 4 * k);
  record->tail_interval = LoadU16(bytes + 28);
  record->flags = bytes[30];
  record->chunk_size = bytes[31];
}

void EncodeStepRecord(const StepRecord& record, uint8_t bytes[kStepRecordSize]) {
  StoreU32(record.source_crc, bytes);
  StoreU32(record.source_size, bytes + 4);
  for (int k = 0; k < kStreamCount; ++k) StoreU32(record.stream_length[k], bytes + 8 + 4 * k);
  StoreU16(record.tail_interval, bytes + 28);
  bytes[30] = record.flags;
  bytes[31] = record.chunk_size;
}

void DecodeEmbeddedHeader(const uint8_t bytes[kEmbeddedHeaderSize], EmbeddedHeader* header) {
  header->data_length = LoadU32(bytes);
  header->file_time = LoadU16(bytes + 4);
  header->file_date = LoadU16(bytes + 6);
}

void EncodeEmbeddedHeader(const EmbeddedHeader& header, uint8_t bytes[kEmbeddedHeaderSize]) {
  StoreU32(header.data_length, bytes);
  StoreU16(header.file_time, bytes + 4);
  StoreU16(header.file_date, bytes + 6);
}

}  // namespace trelvan
