/*
 * Tests ReadBlock, WriteBlock, MinLong and MaxLong on real files in a scratch directory: reads at
 * and past the end, zero and negative counts, writes split into pieces, and a write that hits a
 * file size limit in a child process.
 */
#include "delta/block_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  // The bytes depend on their position, so a block taken from the wrong offset compares unequal.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

TEST(BlockIoTest, ReadBlockReadsAllOrReportsFailure) {
  ScratchDirectory dir;
  const std::string bytes = Pattern(150000);
  dir.Write("DATA.BIN", bytes);
  struct Case {
    int64_t position;
    int32_t count;
    bool complete;
  } cases[] = {
      {0, 150000, true},       // more than one piece of 60000
      {0, 150001, false},      // one byte short
      {149999, 1, true},
      {149999, 2, false},
      {150000, 1, false},      // at the end
      {200000, 1, false},      // past the end
      {5, 0, true},
      {5, -3, true},           // nothing to transfer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " count " << c.count);
    File file;
    ASSERT_TRUE(OpenFile(dir.Dos("DATA.BIN"), &file));
    ASSERT_TRUE(SeekFile(&file, c.position));
    // The buffer is prefilled with 0xAA so bytes a read leaves unwritten would show; a count of
    // zero or less gets an empty buffer.
    std::string got(c.count > 0 ? static_cast<size_t>(c.count) : 0, '\xAA');
    EXPECT_EQ(ReadBlock(&file, got.data(), c.count), c.complete);
    if (c.complete && c.count > 0) {
      EXPECT_EQ(got, bytes.substr(static_cast<size_t>(c.position), static_cast<size_t>(c.count)));
      EXPECT_EQ(FilePosition(file), c.position + c.count);
    }
    // A count of zero or less must leave the file position where it was.
    if (c.count <= 0) {
      EXPECT_EQ(FilePosition(file), c.position);
    }
    CloseFile(&file);
  }
}

TEST(BlockIoTest, WriteBlockWritesEverythingInOrder) {
  ScratchDirectory dir;
  const std::string bytes = Pattern(130001);
  File file;
  ASSERT_TRUE(CreateFile(dir.Dos("OUT.BIN"), &file));
  EXPECT_TRUE(WriteBlock(&file, bytes.data(), 7));
  EXPECT_TRUE(WriteBlock(&file, nullptr, 0));
  EXPECT_EQ(FilePosition(file), 7);
  // This write continues at position 7, so the file must equal the whole pattern.
  EXPECT_TRUE(WriteBlock(&file, bytes.data() + 7, static_cast<int32_t>(bytes.size() - 7)));
  ASSERT_TRUE(CloseFile(&file));
  EXPECT_EQ(dir.Read("OUT.BIN"), bytes);
}

// Writes count bytes with the file size limited to limit bytes, which stands
// in for a full disk; exits 0 when WriteBlock reported the failure.
[[noreturn]] void WriteWithLimit(const std::string& path, int32_t count, rlim_t limit) {
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
  // process, so WriteBlock can report it.
  signal(SIGXFSZ, SIG_IGN);
  rlimit size_limit{};
  size_limit.rlim_cur = size_limit.rlim_max = limit;
  setrlimit(RLIMIT_FSIZE, &size_limit);
  File file;
  if (!CreateFile(path, &file)) _exit(2);
  const std::string bytes = Pattern(static_cast<size_t>(count));
  // Exit code 0 means the failure was reported, 2 that the file could not be created, and 3 that
  // all count bytes were claimed written.
  _exit(WriteBlock(&file, bytes.data(), count) ? 3 : 0);
}

TEST(BlockIoTest, WriteBlockReportsAFullDisk) {
  ScratchDirectory dir;
  // In a child process, so that the limit cannot touch the other tests.
  EXPECT_EXIT(WriteWithLimit(dir.Dos("FULL.BIN"), 300000, 100000), testing::ExitedWithCode(0), "");
}

// INT32_MIN against INT32_MAX shows the comparison is signed; an unsigned one would swap the
// results.
TEST(BlockIoTest, MinAndMaxCompareSigned) {
  struct Case {
    int32_t a, b, min, max;
  } cases[] = {
      {-1, 5, -1, 5},
      {5, -1, -1, 5},
      {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
      {7, 7, 7, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MinLong(c.a, c.b), c.min) << c.a << " " << c.b;
    EXPECT_EQ(MaxLong(c.a, c.b), c.max) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace trelvan
