// The parts of platform/file.h that every host implementation holds to the
// same way.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

class AnyHostFileTest : public ::testing::Test {
 protected:
  std::string Dos(const std::string& name) const { return dir_.Dos(name); }

  ScratchDirectory dir_;
};

// Random reads, writes and seeks through one handle must agree with a plain
// byte vector: reads see earlier writes, whatever the buffer window did,
// also while reads that go on fill only a smaller read window. Now and then
// the file is emptied, and what was buffered goes with it, or cut short.
TEST_F(AnyHostFileTest, BufferedHandleAgreesWithAModelFile) {
  std::mt19937 random(7);
  File file;
  ASSERT_TRUE(CreateFile(Dos("MODEL.BIN"), &file));
  std::vector<uint8_t> model;
  const int32_t windows[] = {kFileBufferSize, 5000, kScatteredReadSize};
  int64_t position = 0;
  std::vector<uint8_t> data(3 * kFileBufferSize);
  for (int round = 0; round < 3000; ++round) {
    if (round % 1000 == 0) SetReadWindow(&file, windows[round / 1000]);
    if (round % 400 == 399) {
      ASSERT_TRUE(EmptyFile(&file));
      model.clear();
      position = 0;
    } else if (round % 400 == 199) {
      const int64_t size = model.empty() ? 0 : static_cast<int64_t>(random() % model.size());
      ASSERT_TRUE(CutFile(&file, size));
      model.resize(static_cast<size_t>(size));
      position = std::min(position, size);
    }
    int action = static_cast<int>(random() % 3);
    int32_t count = static_cast<int32_t>(random() % (round % 50 == 0 ? 2 * kFileBufferSize : 3000));
    if (action == 0) {
      for (int32_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(random());
      ASSERT_TRUE(WriteFile(&file, data.data(), count));
      if (model.size() < static_cast<size_t>(position + count)) model.resize(position + count);
      std::copy(data.begin(), data.begin() + count, model.begin() + position);
      position += count;
    } else if (action == 1) {
      int32_t got = ReadFile(&file, data.data(), count);
      int64_t expected = std::max<int64_t>(0, std::min<int64_t>(count, model.size() - position));
      ASSERT_EQ(got, expected) << "round " << round;
      ASSERT_TRUE(std::equal(data.begin(), data.begin() + got, model.begin() + position));
      position += got;
    } else {
      position = model.empty() ? 0 : static_cast<int64_t>(random() % model.size());
      ASSERT_TRUE(SeekFile(&file, position));
    }
    ASSERT_EQ(FilePosition(file), position);
    ASSERT_EQ(FileSize(file), static_cast<int64_t>(model.size()));
  }
  ASSERT_TRUE(CloseFile(&file));
  std::string written = dir_.Read("MODEL.BIN");
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), model);
}

// A copy from file to file lands at the target's position behind what its
// buffer still held, moves the position past it, and later writes follow
// it; a copy that runs past the source's end fails, having copied what was
// there.
TEST_F(AnyHostFileTest, CopiedBytesLandAtThePositionBehindBufferedOnes) {
  struct CopyCase {
    int64_t from;
    int64_t count;
    bool copied;
  };
  std::mt19937 random(11);
  std::vector<uint8_t> source(3 * kFileBufferSize + 1234);
  for (uint8_t& byte : source) byte = static_cast<uint8_t>(random());
  dir_.Write("SOURCE.BIN", std::string(source.begin(), source.end()));
  const int64_t size = static_cast<int64_t>(source.size());
  for (const CopyCase& c : {CopyCase{0, size, true}, CopyCase{777, 2 * kFileBufferSize + 5, true},
                            CopyCase{size - 10, 10, true}, CopyCase{5, 0, true},
                            CopyCase{size - 100, 300, false}}) {
    SCOPED_TRACE("from " + std::to_string(c.from) + ", count " + std::to_string(c.count));
    File from, to;
    ASSERT_TRUE(OpenFile(Dos("SOURCE.BIN"), &from));
    ASSERT_TRUE(CreateFile(Dos("COPY.BIN"), &to));
    ASSERT_TRUE(WriteFile(&to, "head", 4));
    EXPECT_EQ(CopyFileBytes(&from, c.from, &to, c.count), c.copied);
    const int64_t landed = std::min(c.count, size - c.from);
    EXPECT_EQ(FilePosition(to), 4 + landed);
    EXPECT_EQ(FileSize(to), 4 + landed);
    ASSERT_TRUE(WriteFile(&to, "tail", 4));
    ASSERT_TRUE(CloseFile(&to));
    CloseFile(&from);
    const auto first = source.begin() + c.from;
    EXPECT_EQ(dir_.Read("COPY.BIN"), "head" + std::string(first, first + landed) + "tail");
  }
}

TEST_F(AnyHostFileTest, RenameRefusesAnExistingTarget) {
  dir_.Write("A", "a");
  dir_.Write("B", "b");
  EXPECT_FALSE(RenameFile(Dos("A"), Dos("B")));
  EXPECT_TRUE(RenameFile(Dos("A"), Dos("C")));
  EXPECT_EQ(dir_.Read("C"), "a");
  EXPECT_EQ(dir_.Read("B"), "b");
}

}  // namespace
}  // namespace trelvan
