#include "delta/output_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

std::vector<uint8_t> Piece(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
  return bytes;
}

// The signals blocked in each thread of the process but this one.
std::vector<uint64_t> OtherThreadsBlockedSignals() {
  std::vector<uint64_t> masks;
  const std::string own = std::to_string(gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == own) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) == 0) masks.push_back(std::strtoull(line.c_str() + 7, nullptr, 16));
    }
  }
  return masks;
}

// Pieces handed over and written here come out in order, checksummed in
// order, and the thread that wrote them never takes a break.
TEST(OutputWriterTest, PiecesAreWrittenAndChecksummedInOrder) {
  ScratchDirectory dir;
  File file;
  ASSERT_TRUE(CreateFile(dir.Dos("OUT.BIN"), &file));
  RunningChecksum checksum = StartRunningChecksum(0, 0);
  OutputWriter writer;
  SetOutputWriter(&file, &checksum, false, &writer);
  const std::vector<uint8_t> first = Piece(300000, 1), second = Piece(200000, 2),
                             last = Piece(999, 3);
  ASSERT_TRUE(WriteBehind(&writer, first.data(), static_cast<int32_t>(first.size())));
  ASSERT_TRUE(WaitForOutputWriter(&writer));  // the thread is under way
  const std::vector<uint64_t> masks = OtherThreadsBlockedSignals();
  ASSERT_FALSE(masks.empty());
  for (const uint64_t mask : masks) {  // the writer's, and any other helper's
    for (int held : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      EXPECT_NE(mask & (uint64_t{1} << (held - 1)), 0u) << held;
    }
  }
  ASSERT_TRUE(WriteBehind(&writer, second.data(), static_cast<int32_t>(second.size())));
  ASSERT_TRUE(WriteNow(&writer, last.data(), static_cast<int32_t>(last.size())));
  StopOutputWriter(&writer);
  ASSERT_TRUE(CloseFile(&file));

  std::string expected(first.begin(), first.end());
  expected.append(second.begin(), second.end());
  expected.append(last.begin(), last.end());
  EXPECT_EQ(dir.Read("OUT.BIN"), expected);
  bool matches = false;
  ASSERT_TRUE(RunningChecksumMatches(
      checksum, static_cast<int64_t>(expected.size()),
      Crc32Update(0xFFFFFFFFu, expected.data(), static_cast<int32_t>(expected.size())), &matches));
  EXPECT_TRUE(matches);
}

// A piece that cannot be written is reported at the next hand-over, and
// from then on every time.
TEST(OutputWriterTest, AFailedPieceIsReportedFromThenOn) {
  ScratchDirectory dir;
  File file;
  ASSERT_TRUE(CreateFile(dir.Dos("OUT.BIN"), &file));
  OutputWriter writer;
  SetOutputWriter(&file, nullptr, false, &writer);
  const std::vector<uint8_t> piece = Piece(1 << 20, 4);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1 << 20;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool first = WriteBehind(&writer, piece.data(), 1 << 20);
  const bool second = WriteBehind(&writer, piece.data(), 1 << 20);
  const bool third = WriteBehind(&writer, piece.data(), 1 << 20);
  const bool now = WriteNow(&writer, piece.data(), 10);
  StopOutputWriter(&writer);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);  // the first piece fits
  EXPECT_FALSE(third);  // the second did not
  EXPECT_FALSE(now);
  CloseFile(&file);
}

}  // namespace
}  // namespace trelvan
