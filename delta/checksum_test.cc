#include "delta/checksum.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "delta/source_view.h"
#include "testing/process_memory.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// The register bit by bit, straight from the polynomial.
uint32_t BitwiseRegister(uint32_t value, const std::string& bytes) {
  for (unsigned char byte : bytes) {
    value ^= byte;
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1)));
  }
  return value;
}

std::string Noise(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return bytes;
}

uint32_t FileChecksum(const ScratchDirectory& dir, const std::string& bytes, int32_t start,
                      int32_t length) {
  dir.Write("F.BIN", bytes);
  File file;
  EXPECT_TRUE(OpenFile(dir.Dos("F.BIN"), &file));
  uint32_t value = RangeChecksum(&file, start, length);
  CloseFile(&file);
  return value;
}

TEST(ChecksumTest, KnownValues) {
  ScratchDirectory dir;
  EXPECT_EQ(FileChecksum(dir, "abc", 0, 0), 0xCADBBE3Du);
  EXPECT_EQ(FileChecksum(dir, "", 0, 0), 0xFFFFFFFFu);
  // The complement of the usual CRC-32 check value 0xCBF43926.
  EXPECT_EQ(FileChecksum(dir, "123456789", 0, 0), 0x340BC6D9u);
}

TEST(ChecksumTest, SkipRangeLeavesOutExactlyItsBytes) {
  ScratchDirectory dir;
  struct Case {
    std::string file;
    int32_t start, length;
    std::string covered;  // the bytes the checksum must cover
  } cases[] = {
      {"abcXYZdef", 3, 3, "abcdef"},
      {"abcXYZdef", 3, 0, "abcXYZdef"},     // length 0: whole file, whatever the start
      {"abcXYZdef", 100, 0, "abcXYZdef"},
      {"XYZabc", 0, 3, "abc"},              // first span empty
      {"abcXYZ", 3, 3, "abc"},              // second span empty
      {"abcXYZ", 3, 1000, "abc"},           // end beyond the end of the file
      {"abcXYZ", 6, 5, "abcXYZ"},           // starts right at the end
      {"abc", 0, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.start) + "+" + std::to_string(c.length));
    EXPECT_EQ(FileChecksum(dir, c.file, c.start, c.length), BitwiseRegister(0xFFFFFFFFu, c.covered));
  }
}

TEST(ChecksumTest, LargeFileWithRangeAcrossReadPieces) {
  ScratchDirectory dir;
  const std::string bytes = Noise(600007, 1);
  const int32_t start = 262140, length = 70001;
  std::string covered = bytes.substr(0, start) + bytes.substr(start + length);
  EXPECT_EQ(FileChecksum(dir, bytes, start, length), BitwiseRegister(0xFFFFFFFFu, covered));
  EXPECT_EQ(FileChecksum(dir, bytes, 0, 0), BitwiseRegister(0xFFFFFFFFu, bytes));
}

// Joining the register after one part with the register over the next,
// taken from 0, gives the register over both, wherever they meet.
TEST(ChecksumTest, JoinedPartsGiveTheRegisterOverTheirBytes) {
  const std::string bytes = Noise(70000, 3);
  for (const size_t split : {size_t{0}, size_t{1}, size_t{16}, size_t{4095}, size_t{65536},
                             bytes.size() - 1, bytes.size()}) {
    for (const uint32_t start : {0xFFFFFFFFu, 0u, 0x12345678u}) {
      SCOPED_TRACE(std::to_string(split) + " " + std::to_string(start));
      const std::string front = bytes.substr(0, split), back = bytes.substr(split);
      const uint32_t joined = Crc32Join(Crc32Update(start, front.data(), static_cast<int32_t>(front.size())),
                                        Crc32Update(0, back.data(), static_cast<int32_t>(back.size())),
                                        static_cast<int64_t>(back.size()));
      EXPECT_EQ(joined, BitwiseRegister(start, bytes));
    }
  }
}

// A file large enough to be taken in chunks on several threads gives the
// register over its covered bytes, wherever the skip range meets the
// chunks: mapped as the view's one window, or (over kWholeMapLimit) read by
// position, and read through a view or on its own.
TEST(ChecksumTest, FileTakenInChunksGivesTheRegisterOverItsCoveredBytes) {
  constexpr int32_t kMiB = 1 << 20;
  static_assert(6 * kMiB < kWholeMapLimit && 12 * kMiB > kWholeMapLimit);
  for (const int32_t size : {6 * kMiB + 12345, 12 * kMiB + 12345}) {
    ScratchDirectory dir;
    const std::string bytes = Noise(static_cast<size_t>(size), 13);
    dir.Write("F.BIN", bytes);
    File file;
    ASSERT_TRUE(OpenFile(dir.Dos("F.BIN"), &file));
    const int32_t skips[][2] = {{0, 0},           {0, kMiB + 3},       {kMiB - 1, 2},
                                {kMiB, 2 * kMiB}, {3 * kMiB + 7, kMiB}, {size - 5, 5},
                                {size - 300000, kMiB}, {size, 10}, {1, 3 * kMiB}};
    for (const auto& skip : skips) {
      SCOPED_TRACE(std::to_string(size) + ": " + std::to_string(skip[0]) + " " +
                   std::to_string(skip[1]));
      const std::string covered = bytes.substr(0, static_cast<size_t>(skip[0])) +
                                  (int64_t{skip[0]} + skip[1] < size
                                       ? bytes.substr(static_cast<size_t>(skip[0] + skip[1]))
                                       : std::string());
      const uint32_t expected =
          Crc32Update(0xFFFFFFFFu, covered.data(), static_cast<int32_t>(covered.size()));
      uint32_t value = 0;
      ASSERT_TRUE(RangeChecksumOf(&file, skip[0], skip[1], &value));
      EXPECT_EQ(value, expected);
      SourceView view;
      OpenSourceView(&file, &view);
      ASSERT_TRUE(RangeChecksumThrough(&view, skip[0], skip[1], &value));
      EXPECT_EQ(value, expected);
      CloseSourceView(&view);
    }
    CloseFile(&file);
  }
}

// A file too large to be mapped as one window is still taken in chunks on
// several threads, each read by position into a buffer of its thread's
// own: the memory the process holds grows by a few such buffers, not by
// the file.
TEST(ChecksumTest, LargeFileTakenInChunksHoldsLittleOfItInMemory) {
  constexpr int64_t kSize = 48 << 20;
  ScratchDirectory dir;
  uint32_t expected = 0xFFFFFFFFu;
  {
    std::ofstream out(dir.Host("F.BIN"), std::ios::binary);
    for (uint32_t piece = 0; piece < kSize >> 20; ++piece) {
      const std::string bytes = Noise(1 << 20, piece + 1);
      expected = Crc32Update(expected, bytes.data(), static_cast<int32_t>(bytes.size()));
      out << bytes;
    }
  }
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("F.BIN"), &file));
  if (!ResetPeakMemory()) GTEST_SKIP() << "no peak to reset";
  const int64_t resident = StatusKilobytes("VmRSS:");
  uint32_t value = 0;
  ASSERT_TRUE(RangeChecksumOf(&file, 0, 0, &value));
  const int64_t peak = StatusKilobytes("VmHWM:");
  CloseFile(&file);
  EXPECT_EQ(value, expected);
  ASSERT_GT(resident, 0);
  EXPECT_LT(peak - resident, 16 << 10) << "KiB more at the peak";
}

// A file shortened by another program after it was mapped or opened cannot
// give its checksum, however its chunks were taken.
TEST(ChecksumTest, FileShortenedWhileItIsReadGivesNoChecksum) {
  for (const int32_t size : {6 << 20, 12 << 20}) {
    SCOPED_TRACE(size);
    ScratchDirectory dir;
    const std::string host = dir.Write("F.BIN", Noise(static_cast<size_t>(size), 17));
    File file;
    ASSERT_TRUE(OpenFile(dir.Dos("F.BIN"), &file));
    SourceView view;
    OpenSourceView(&file, &view);
    uint8_t first;
    ASSERT_TRUE(ReadSourceBytes(&view, 0, &first, 1));  // a window is mapped
    ASSERT_EQ(truncate(host.c_str(), size / 2), 0);
    uint32_t value = 0;
    EXPECT_FALSE(RangeChecksumThrough(&view, 0, 0, &value));
    CloseSourceView(&view);
    CloseFile(&file);
  }
}

TEST(ChecksumTest, UpdateMatchesTheBitwiseRegisterAtEveryLengthAndAlignment) {
  const std::string bytes = Noise(200, 7);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t count = 0; count + offset <= bytes.size(); ++count) {
      std::string piece = bytes.substr(offset, count);
      uint32_t start = 0x12345678u ^ static_cast<uint32_t>(count);
      ASSERT_EQ(Crc32Update(start, piece.data(), static_cast<int32_t>(count)),
                BitwiseRegister(start, piece))
          << "offset " << offset << " count " << count;
    }
  }
  EXPECT_EQ(Crc32Update(0xFFFFFFFFu, bytes.data(), -5), 0xFFFFFFFFu);
}

TEST(ChecksumTest, SpanContinuesTheValueOverPartOfTheFile) {
  ScratchDirectory dir;
  const std::string bytes = Noise(5000, 3);
  dir.Write("F.BIN", bytes);
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("F.BIN"), &file));
  uint32_t head = ChecksumSpan(&file, 0, 1234, 0xFFFFFFFFu);
  EXPECT_EQ(ChecksumSpan(&file, 1234, 5000, head), BitwiseRegister(0xFFFFFFFFu, bytes));
  EXPECT_EQ(ChecksumSpan(&file, 100, 100, 42u), 42u);
  EXPECT_EQ(ChecksumSpan(&file, 100, 50, 42u), 42u);
  // Bytes past the end are not there to be counted.
  EXPECT_EQ(ChecksumSpan(&file, 4990, 6000, 0xFFFFFFFFu),
            BitwiseRegister(0xFFFFFFFFu, bytes.substr(4990)));
  CloseFile(&file);
}

TEST(ChecksumTest, MatchesOnlyWhenEveryCoveredByteIsThere) {
  ScratchDirectory dir;
  dir.Write("F.BIN", "abcdef");
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("F.BIN"), &file));
  const uint32_t whole = BitwiseRegister(0xFFFFFFFFu, "abcdef");
  struct Case {
    int32_t start, length;
    uint32_t expected;
    bool matches;
  } cases[] = {
      {0, 0, whole, true},
      {0, 0, whole ^ 1, false},
      {2, 2, BitwiseRegister(0xFFFFFFFFu, "abef"), true},
      {6, 4, whole, true},    // range starts at the end: nothing is missing
      {7, 4, whole, false},   // file too short for its skip range
      {100, 1, whole, false},
      {-1, 4, RangeChecksum(&file, -1, 4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RangeChecksumMatches(&file, c.start, c.length, c.expected), c.matches)
        << c.start << "+" << c.length;
  }
  CloseFile(&file);
}

TEST(ChecksumTest, UnreadableFileNeverMatches) {
  ScratchDirectory dir;
  dir.Write("F.BIN", "abcdef");
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("F.BIN"), &file));
  // Make every read of the open file fail, as a failing disk would.
  int directory = open(dir.Host().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  ASSERT_GE(dup2(directory, file.fd), 0);
  close(directory);
  EXPECT_FALSE(RangeChecksumMatches(&file, 0, 0, 0xFFFFFFFFu));
  EXPECT_FALSE(RangeChecksumMatches(&file, 0, 0, BitwiseRegister(0xFFFFFFFFu, "abcdef")));
  CloseFile(&file);
}

// The checksum taken while a file is written, in pieces of any size, gives
// the answer of reading the file back, for every kind of skip range; only a
// negative skip length, which no single pass can follow, is left to a read.
TEST(ChecksumTest, RunningChecksumAgreesWithReadingTheFileBack) {
  ScratchDirectory dir;
  const std::string bytes = Noise(3000, 5);
  dir.Write("F.BIN", bytes);
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("F.BIN"), &file));
  const struct {
    int32_t start, length;
  } skips[] = {{0, 0}, {100, 0}, {0, 10}, {1000, 500}, {2999, 1}, {2990, 100},
               {3000, 5}, {3001, 5}, {-1, 4}, {-5, 0}};
  const int32_t pieces[] = {1, 7, 255, 1000, 3000};
  for (const auto& skip : skips) {
    const uint32_t stored = RangeChecksum(&file, skip.start, skip.length);
    for (uint32_t expected : {stored, stored ^ 1}) {
      const bool read_back = RangeChecksumMatches(&file, skip.start, skip.length, expected);
      for (int32_t piece : pieces) {
        SCOPED_TRACE(std::to_string(skip.start) + "+" + std::to_string(skip.length) +
                     " in pieces of " + std::to_string(piece));
        RunningChecksum running = StartRunningChecksum(skip.start, skip.length);
        for (int32_t done = 0; done < 3000; done += piece) {
          AddToRunningChecksum(&running, bytes.data() + done, std::min(piece, 3000 - done));
        }
        bool matches = !read_back;
        ASSERT_TRUE(RunningChecksumMatches(running, 3000, expected, &matches));
        EXPECT_EQ(matches, read_back);
        EXPECT_FALSE(RunningChecksumMatches(running, 2999, stored, &matches) && matches);
      }
    }
  }
  bool matches = false;
  EXPECT_FALSE(RunningChecksumMatches(StartRunningChecksum(10, -3), 0, 0, &matches));
  CloseFile(&file);
}

}  // namespace
}  // namespace trelvan
