#include "platform/mapped_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "testing/process_memory.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// A file that another program shortens under the mapping: its lost pages
// read as zeros and are counted, and the process goes on.
TEST(PosixMappedFileTest, APageTheFileLostReadsAsZerosAndIsCounted) {
  ScratchDirectory dir;
  const int64_t page = MappingGranularity();
  const std::string host = dir.Write("DATA.BIN", std::string(static_cast<size_t>(4 * page), 'x'));
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("DATA.BIN"), &file));
  MappedRange range;
  ASSERT_TRUE(MapFileRange(&file, 0, 4 * page, &range));
  ASSERT_EQ(truncate(host.c_str(), page), 0);

  const uint64_t before = MappedReadFailures();
  EXPECT_EQ(range.data[page - 1], 'x');
  EXPECT_EQ(MappedReadFailures(), before);
  EXPECT_EQ(range.data[2 * page + 5], 0);
  EXPECT_EQ(MappedReadFailures(), before + 1);
  EXPECT_EQ(range.data[2 * page + 6], 0);  // the same page: counted once
  EXPECT_EQ(MappedReadFailures(), before + 1);
  EXPECT_EQ(range.data[3 * page], 0);
  EXPECT_EQ(MappedReadFailures(), before + 2);
  UnmapFileRange(&range);
  CloseFile(&file);
}

// Released bytes leave the resident set with the rest of the pages they lie
// in (a host may map a file in pages of up to 2 MiB), and nothing else of
// the mapping goes; they read the same again afterwards.
TEST(PosixMappedFileTest, ReleasedBytesLeaveMemoryAndReadTheSameAgain) {
  constexpr int64_t kMiB = 1 << 20;
  ScratchDirectory dir;
  std::string bytes(static_cast<size_t>(16 * kMiB), '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  dir.Write("DATA.BIN", bytes);
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("DATA.BIN"), &file));
  const int64_t page = MappingGranularity();
  struct Case {
    int64_t map_offset, offset, count;
    int64_t least, most;  // bytes of the mapping that go
  } cases[] = {
      {0, 4 * kMiB + 100, 8 * kMiB, 8 * kMiB + page, 10 * kMiB},
      {4 * kMiB, 0, 6 * kMiB, 2 * kMiB, 2 * kMiB},  // only what the mapping holds
      {0, 15 * kMiB, 4 * kMiB, kMiB, 2 * kMiB},     // up to the mapping's end
      {0, 3 * kMiB, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.map_offset) + ": " + std::to_string(c.offset) + "+" +
                 std::to_string(c.count));
    MappedRange range;
    ASSERT_TRUE(MapFileRange(&file, c.map_offset, 16 * kMiB - c.map_offset, &range));
    uint64_t sum = 0;
    for (int64_t i = 0; i < range.length; i += page) sum += range.data[i];
    const int64_t before = CountedResidentKilobytes();
    ReleaseMappedBytes(range, c.offset, c.count);
    const int64_t gone = before - CountedResidentKilobytes();
    EXPECT_GE(gone, c.least / 1024 - 64);
    EXPECT_LE(gone, c.most / 1024 + 64);
    EXPECT_EQ(memcmp(range.data, bytes.data() + c.map_offset, static_cast<size_t>(range.length)), 0);
    EXPECT_NE(sum, 0u);
    UnmapFileRange(&range);
  }
  CloseFile(&file);
}

// A bus error outside the program's mappings is not swallowed.
TEST(PosixMappedFileDeathTest, OtherBusErrorsStillEndTheProcess) {
  ScratchDirectory dir;
  dir.Write("DATA.BIN", "x");
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("DATA.BIN"), &file));
  MappedRange range;
  ASSERT_TRUE(MapFileRange(&file, 0, 1, &range));  // the handler is in place
  EXPECT_EXIT(raise(SIGBUS), ::testing::KilledBySignal(SIGBUS), "");
  UnmapFileRange(&range);
  CloseFile(&file);
}

}  // namespace
}  // namespace trelvan
