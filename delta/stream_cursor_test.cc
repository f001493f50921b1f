#include "delta/stream_cursor.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

std::string Take(StreamCursor* cursor, int32_t count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  if (!ReadStreamBytes(cursor, reinterpret_cast<uint8_t*>(bytes.data()), count)) return "<short>";
  return bytes;
}

// Streams that lie back to back in one file are read side by side, each
// through buffers smaller than itself, without moving the file's position
// or the window of what the file has buffered; each ends at its own length,
// not at the end of the file.
TEST(StreamCursorTest, StreamsOfOneFileAreReadSideBySide) {
  ScratchDirectory dir;
  dir.Write("P.BIN", "head|first stream|second|tail");
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("P.BIN"), &file));
  uint8_t head[4];
  ASSERT_EQ(ReadFile(&file, head, 4), 4);

  StreamCursor first, second, empty;
  OpenStream(&file, 5, 12, 5, &first);
  OpenStream(&file, 18, 6, 4, &second);
  OpenStream(&file, 24, 0, 4, &empty);
  EXPECT_EQ(Take(&first, 3), "fir");
  EXPECT_EQ(Take(&second, 3), "sec");
  uint8_t byte = 0;
  ASSERT_TRUE(ReadStreamByte(&first, &byte));
  EXPECT_EQ(byte, 's');
  EXPECT_EQ(Take(&first, 8), "t stream");
  EXPECT_FALSE(ReadStreamByte(&first, &byte));
  EXPECT_EQ(Take(&second, 4), "<short>");
  EXPECT_FALSE(ReadStreamByte(&empty, &byte));

  EXPECT_EQ(FilePosition(file), 4);
  uint8_t next[5];
  ASSERT_EQ(ReadFile(&file, next, 5), 5);
  EXPECT_EQ(std::string(next, next + 5), "|firs");
  CloseFile(&file);
}

// A stream that the file does not hold in full gives what is there.
TEST(StreamCursorTest, AStreamPastTheEndOfTheFileRunsShort) {
  ScratchDirectory dir;
  dir.Write("P.BIN", "0123456789");
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("P.BIN"), &file));
  StreamCursor cursor;
  OpenStream(&file, 6, 10, 64, &cursor);
  EXPECT_EQ(Take(&cursor, 4), "6789");
  uint8_t byte = 0;
  EXPECT_FALSE(ReadStreamByte(&cursor, &byte));
  CloseFile(&file);
}

}  // namespace
}  // namespace trelvan
