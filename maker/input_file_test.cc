/*
 * Maps scratch files and checks three things: the bytes read back unchanged after pages are given
 * back, empty, missing and moved files behave as expected, and, on Linux, the pages that
 * /proc/self/smaps shows as resident. The smaps checks show which pages ReleaseInputPages,
 * ReleaseInputPagesOver, PageRelease and PassReleasesPages leave resident and which they give
 * back.
 */
#include "maker/input_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

std::string Text(std::span<const uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  // The i / 4096 term shifts the pattern on each 4 KiB page, so a page read back from the wrong
  // offset shows up as a mismatch.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(i * 7 + i / 4096);
  return text;
}

TEST(InputFileTest, MapsTheFileAndKeepsItsBytesOnceThePagesAreGivenBack) {
  ScratchDirectory dir;
  // The sizes fall below, at and just past one 4 KiB page, plus a few MiB with a partial last
  // page.
  for (size_t size : {size_t{1}, size_t{4095}, size_t{4096}, size_t{3 << 20} + 17}) {
    SCOPED_TRACE(size);
    std::string content = Pattern(size);
    std::string path = dir.Write("IN.BIN", content);
    InputFile file;
    ASSERT_TRUE(file.Map(path, size));
    ASSERT_EQ(file.size(), size);
    EXPECT_EQ(Text(file.bytes()), content);
    ReleaseInputPages();
    // The bytes must read the same after the pages are given back, which faults them in again from
    // the file.
    EXPECT_EQ(Text(file.bytes()), content);
  }
}

TEST(InputFileTest, AnEmptyFileHasNoBytesAndAMissingOneCannotBeMapped) {
  ScratchDirectory dir;
  InputFile empty;
  ASSERT_TRUE(empty.Map(dir.Write("EMPTY.BIN", ""), 0));
  EXPECT_TRUE(empty.bytes().empty());
  InputFile missing;
  EXPECT_FALSE(missing.Map(dir.Host("NONE.BIN"), 10));
  EXPECT_TRUE(missing.bytes().empty());
}

TEST(InputFileTest, AMovedFileKeepsTheMappingAndTheOtherIsEmpty) {
  ScratchDirectory dir;
  std::string content = Pattern(10000);
  InputFile first;
  ASSERT_TRUE(first.Map(dir.Write("A.BIN", content), content.size()));
  InputFile second = std::move(first);
  EXPECT_TRUE(first.bytes().empty());
  EXPECT_EQ(Text(second.bytes()), content);
  InputFile third;
  ASSERT_TRUE(third.Map(dir.Write("B.BIN", "other"), 5));
  // The move assignment closes the mapping that third held before taking second's.
  third = std::move(second);
  EXPECT_EQ(Text(third.bytes()), content);
  ReleaseInputPages();
  EXPECT_EQ(Text(third.bytes()), content);
}

#ifdef __linux__
// Reads every page of the mapping.
void ReadAll(std::span<const uint8_t> bytes) {
  // The volatile store keeps the reads from being dropped, and one read per 4 KiB touches each
  // page.
  volatile uint8_t last = 0;
  for (size_t i = 0; i < bytes.size(); i += 4096) last = bytes[i];
  (void)last;
}

// The resident size of the mapping that starts at bytes, in KiB, from the
// system's account of the process; -1 when it is not listed.
long ResidentKib(const uint8_t* bytes) {
  std::ifstream maps("/proc/self/smaps");
  std::string line;
  bool found = false;
  while (std::getline(maps, line)) {
    unsigned long start = 0;
    // A header line opens with the mapping's hex start and a '-'. The position check stops field
    // lines such as AnonHugePages, whose first letter also parses as hex, from being taken for a
    // header.
    if (std::sscanf(line.c_str(), "%lx-", &start) == 1 && line.find('-') < 17) {
      found = start == reinterpret_cast<unsigned long>(bytes);
      continue;
    }
    long kib = 0;
    if (found && std::sscanf(line.c_str(), "Rss: %ld kB", &kib) == 1) return kib;
  }
  return -1;
}

TEST(InputFileTest, GivingBackThePagesLeavesNoneOfTheFileResident) {
  ScratchDirectory dir;
  size_t size = size_t{8} << 20;
  InputFile file;
  ASSERT_TRUE(file.Map(dir.Write("IN.BIN", Pattern(size)), size));
  ReadAll(file.bytes());
  EXPECT_GT(ResidentKib(file.bytes().data()), 0);
  ReleaseInputPages();
  EXPECT_EQ(ResidentKib(file.bytes().data()), 0);
}

// Pages of the inputs stay while the mapped pages hold no more than the
// budget, and go once they hold more, except while a pass gives them back
// itself; a pass that looks between its pieces does the same.
TEST(InputFileTest, PagesAreGivenBackOnceTheyHoldMoreThanTheBudget) {
  ScratchDirectory dir;
  size_t size = size_t{64} << 20;
  size_t budget = size_t{32} << 20;
  InputFile file;
  ASSERT_TRUE(file.Map(dir.Write("A.BIN", Pattern(size)), size));
  std::span<const uint8_t> bytes = file.bytes();
  // A 64 MiB file is held against a 32 MiB budget. Reading 4 MiB stays under the budget and stays
  // resident, while reading all 64 MiB goes over it and everything is given back.
  ReleaseInputPagesOver(budget);
  ReadAll(bytes.first(size_t{4} << 20));
  ReleaseInputPagesOver(budget);
  EXPECT_GT(ResidentKib(bytes.data()), 0);
  ReadAll(bytes);
  ReleaseInputPagesOver(budget);
  EXPECT_EQ(ResidentKib(bytes.data()), 0);

  PageRelease release(budget);
  ReadAll(bytes.first(size_t{4} << 20));
  // WaitForRound makes sure the thread has looked at least once after the read.
  release.WaitForRound();
  EXPECT_GT(ResidentKib(bytes.data()), 0);
  {
    PassReleasesPages pass;
    ReadAll(bytes);
    // While a pass is alive, the thread leaves the pages alone, so the whole file stays resident
    // despite exceeding the budget.
    release.WaitForRound();
    EXPECT_GT(ResidentKib(bytes.data()), 0);
  }
  // Once the pass has ended, the next round sees more than the budget and gives every page back.
  release.WaitForRound();
  EXPECT_EQ(ResidentKib(bytes.data()), 0);
}
#endif

}  // namespace
}  // namespace trelvan
