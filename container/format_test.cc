/*
 * Checks that step records and entry headers decode from their defined offsets and encode back to
 * the same bytes.
 */
#include "container/format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace trelvan {
namespace {

// Byte i holds i + 1, so each value names its offsets: stream_length[4] reads bytes 25 to 28 as
// 0x1C1B1A19.
TEST(FormatTest, StepRecordFieldsSitAtTheirOffsets) {
  uint8_t bytes[kStepRecordSize];
  for (int i = 0; i < kStepRecordSize; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  StepRecord record;
  DecodeStepRecord(bytes, &record);
  EXPECT_EQ(record.source_crc, 0x04030201u);
  EXPECT_EQ(record.source_size, 0x08070605u);
  EXPECT_EQ(record.stream_length[0], 0x0C0B0A09u);
  EXPECT_EQ(record.stream_length[4], 0x1C1B1A19u);
  EXPECT_EQ(record.tail_interval, 0x1E1Du);
  EXPECT_EQ(record.flags, 0x1F);
  EXPECT_EQ(record.chunk_size, 0x20);
  uint8_t again[kStepRecordSize];
  EncodeStepRecord(record, again);
  EXPECT_EQ(0, memcmp(bytes, again, sizeof bytes));
}

TEST(FormatTest, EntryHeaderCarriesTheDosStampTimeFirst) {
  // Offsets 8 to 11 hold time 0x1234, then date 0x5678; read as one u32 they give the stamp
  // 0x56781234, with the date high.
  uint8_t bytes[kEntryHeaderSize] = {1, 0, 0, 0, 2, 0, 0, 0, 0x34, 0x12, 0x78, 0x56, 20, 0, 3, 0};
  EntryHeader header;
  DecodeEntryHeader(bytes, &header);
  EXPECT_EQ(header.new_crc, 1u);
  EXPECT_EQ(header.new_size, 2u);
  EXPECT_EQ(DosStamp(header.file_date, header.file_time), 0x56781234u);
  EXPECT_EQ(LoadU32(bytes + 8), 0x56781234u);
  EXPECT_EQ(header.step_count, 20);
  EXPECT_EQ(header.flags, 3);
  uint8_t again[kEntryHeaderSize];
  EncodeEntryHeader(header, again);
  EXPECT_EQ(0, memcmp(bytes, again, sizeof bytes));
}

}  // namespace
}  // namespace trelvan
