// What every host's mapping of files holds to.
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

std::string Noise(size_t size) {
  std::mt19937 random(31);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Mapped bytes are the file's bytes, from any aligned offset to its end,
// also those written through the handle and not yet out of its buffer.
TEST(MappedFileTest, MappedBytesAreTheFilesBytes) {
  ScratchDirectory dir;
  const int64_t granularity = MappingGranularity();
  const std::string bytes = Noise(static_cast<size_t>(3 * granularity + 123));
  const uint64_t failures = MappedReadFailures();
  File file;
  ASSERT_TRUE(CreateFile(dir.Dos("DATA.BIN"), &file));
  ASSERT_TRUE(WriteFile(&file, bytes.data(), static_cast<int32_t>(bytes.size())));
  for (int64_t offset : {int64_t{0}, granularity, 3 * granularity}) {
    SCOPED_TRACE(offset);
    MappedRange range;
    const int64_t length = static_cast<int64_t>(bytes.size()) - offset;
    ASSERT_TRUE(MapFileRange(&file, offset, length, &range));
    EXPECT_EQ(range.offset, offset);
    EXPECT_EQ(range.length, length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(range.data), static_cast<size_t>(length)),
              bytes.substr(static_cast<size_t>(offset)));
    UnmapFileRange(&range);
    EXPECT_EQ(range.data, nullptr);
  }
  EXPECT_EQ(MappedReadFailures(), failures);
  CloseFile(&file);
}

// What cannot be mapped is refused, for the caller to read the file instead.
TEST(MappedFileTest, UnalignedEmptyOrClosedRangesAreRefused) {
  ScratchDirectory dir;
  dir.Write("DATA.BIN", Noise(1000));
  File file;
  ASSERT_TRUE(OpenFile(dir.Dos("DATA.BIN"), &file));
  MappedRange range;
  EXPECT_FALSE(MapFileRange(&file, 1, 100, &range));
  EXPECT_FALSE(MapFileRange(&file, 0, 0, &range));
  EXPECT_FALSE(MapFileRange(&file, -MappingGranularity(), 100, &range));
  CloseFile(&file);
  EXPECT_FALSE(MapFileRange(&file, 0, 100, &range));
  EXPECT_EQ(range.data, nullptr);
  UnmapFileRange(&range);
}

}  // namespace
}  // namespace trelvan
