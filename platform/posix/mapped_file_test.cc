#include "platform/mapped_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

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
