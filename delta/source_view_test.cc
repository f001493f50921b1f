#include "delta/source_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "delta/checksum.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

uint32_t Crc(const std::string& bytes) {
  return Crc32Update(0xFFFFFFFFu, bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Files of these sizes, with the view set on them: one of more blocks than
// are held at once, one just small enough to be mapped as one piece, one
// just small enough to be read whole, one just too large for that.
const int64_t kFileSizes[] = {kWholeMapLimit + kSourceBlockSize + 4321, kWholeMapLimit,
                              kWholeReadLimit, kWholeReadLimit + 1};

class SourceViewTest : public ::testing::TestWithParam<int64_t> {
 protected:
  void SetUp() override {
    bytes_ = Noise(static_cast<size_t>(GetParam()), 5);
    host_ = dir_.Write("SOURCE.BIN", bytes_);
    ASSERT_TRUE(OpenFile(dir_.Dos("SOURCE.BIN"), &file_));
    OpenSourceView(&file_, &view_);
  }
  void TearDown() override {
    CloseSourceView(&view_);
    CloseFile(&file_);
  }

  std::string Read(int64_t position, int64_t count, bool* read) {
    std::string got(static_cast<size_t>(count), '\0');
    *read = ReadSourceBytes(&view_, position, reinterpret_cast<uint8_t*>(got.data()), count);
    return got;
  }

  ScratchDirectory dir_;
  std::string bytes_;
  std::string host_;
  File file_;
  SourceView view_;
};

// Reads anywhere, across blocks, back to blocks that gave way, longer than
// all the blocks held at once, and front to back give the file's bytes; a read that
// reaches past its end fails.
TEST_P(SourceViewTest, ReadsGiveTheFilesBytesWhereverTheyFall) {
  const int64_t size = static_cast<int64_t>(bytes_.size());
  std::mt19937 random(9);
  for (int round = 0; round < 2000; ++round) {
    const int64_t longest = std::min(size, round % 10 == 0 ? (kSourceBlocks + 3) * kSourceBlockSize : 700);
    const int64_t count = static_cast<int64_t>(random() % static_cast<uint64_t>(longest));
    const int64_t position = static_cast<int64_t>(random() % static_cast<uint64_t>(size - count + 1));
    bool read = false;
    const std::string got = Read(position, count, &read);
    ASSERT_TRUE(read) << position << " " << count;
    ASSERT_EQ(got, bytes_.substr(static_cast<size_t>(position), static_cast<size_t>(count)));
  }
  // Front to back, as a copy of most of the file reads it: blocks are read
  // ahead then, up to the file's end.
  for (int64_t position = 0; position < size; position += 1000) {
    const int64_t count = std::min<int64_t>(1000, size - position);
    bool read = false;
    const std::string got = Read(position, count, &read);
    ASSERT_TRUE(read) << position;
    ASSERT_EQ(got, bytes_.substr(static_cast<size_t>(position), static_cast<size_t>(count)));
  }
  for (const int64_t position : {size - 10, size, size + kSourceBlockSize}) {
    bool read = true;
    Read(position, 11, &read);
    EXPECT_FALSE(read) << position;
  }
  bool read = false;
  Read(size, 0, &read);
  EXPECT_TRUE(read);
}

TEST_P(SourceViewTest, ChecksumsOfSpansAreThoseOfTheirBytes) {
  const int64_t size = static_cast<int64_t>(bytes_.size());
  const int64_t spans[][2] = {{0, size}, {5, 6}, {size / 5 - 3, 2 * size / 5 + 7},
                              {size - 1, size}, {7, 7}, {9, 3}};
  for (const auto& span : spans) {
    SCOPED_TRACE(std::to_string(span[0]) + " to " + std::to_string(span[1]));
    uint32_t value = 0xFFFFFFFFu;
    ASSERT_TRUE(ChecksumSourceSpan(&view_, span[0], span[1], &value));
    const size_t length = span[1] > span[0] ? static_cast<size_t>(span[1] - span[0]) : 0;
    EXPECT_EQ(value, Crc(bytes_.substr(static_cast<size_t>(span[0]), length)));
  }
  uint32_t value = 0xFFFFFFFFu;
  EXPECT_FALSE(ChecksumSourceSpan(&view_, size - 5, size + 1, &value));
}

// Another program shortens the file while it is read through the view: the
// pages it lost cannot be read, through a mapping made before or after, or
// a block read after, and neither can a checksum over them; the bytes still
// there can, and the process goes on. (The rest of the page that holds the
// new end reads as zeros, as a mapped file's last page does.) A block read
// before keeps the bytes it read, as if the change had come after them.
TEST_P(SourceViewTest, BytesTheFileLostCannotBeReadAndTheRestCan) {
  const int64_t size = static_cast<int64_t>(bytes_.size());
  const int64_t kept = size / 4 + 100;
  bool read = false;
  if (size > kWholeReadLimit) {
    Read(size / 2, 10, &read);  // maps the file, or reads a block, before the loss
    ASSERT_TRUE(read);
  }
  ASSERT_EQ(truncate(host_.c_str(), kept), 0);

  const int64_t page = MappingGranularity();
  const int64_t lost_page = (kept + page - 1) / page * page;
  std::vector<int64_t> lost_positions = {3 * size / 4 + 5, lost_page - 5};
  if (size <= kWholeMapLimit) lost_positions.push_back(size / 2);
  for (const int64_t position : lost_positions) {
    SCOPED_TRACE(position);
    Read(position, 10, &read);
    EXPECT_FALSE(read);
  }
  if (size > kWholeMapLimit) {
    EXPECT_EQ(Read(size / 2, 10, &read), bytes_.substr(static_cast<size_t>(size / 2), 10));
    EXPECT_TRUE(read);
  }
  EXPECT_EQ(Read(kept - 10, 10, &read), bytes_.substr(static_cast<size_t>(kept - 10), 10));
  EXPECT_TRUE(read);
  uint32_t value = 0xFFFFFFFFu;
  EXPECT_FALSE(ChecksumSourceSpan(&view_, 0, lost_page + 1, &value));
  value = 0xFFFFFFFFu;
  EXPECT_TRUE(ChecksumSourceSpan(&view_, 0, kept, &value));
  EXPECT_EQ(value, Crc(bytes_.substr(0, static_cast<size_t>(kept))));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SourceViewTest, ::testing::ValuesIn(kFileSizes));

}  // namespace
}  // namespace trelvan
