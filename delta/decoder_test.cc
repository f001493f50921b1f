#include "delta/decoder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/run_settings.h"
#include "container/container.h"
#include "delta/checksum.h"
#include "delta/source_view.h"
#include "delta/staging.h"
#include "testing/file_checks.h"
#include "testing/in_process.h"
#include "testing/scratch_directory.h"
#include "testing/step_encoder.h"

namespace trelvan {
namespace {

constexpr uint32_t kStreamPosition = 5;  // the streams follow five other bytes
// The range left out of the checksum that a step takes of its output.
constexpr struct {
  int32_t start, length;
} kOutputSkip = {37, 1500};
const char kNoFatal[] = "<no fatal exit>";
const char kWritingFailed[] = "Error, writing patched file failed!\r\n";
const char kSourceFailed[] = "Error, reading source file failed!\r\n";
const char kPatchFailed[] = "Error, reading patchfile failed!\r\n";
const char kWrittenFailed[] = "Error, reading written parts failed!\r\n";

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Bytes Pattern(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Bits given as text ("0110"), packed from bit 0 of the first byte on.
Bytes PackBits(const std::string& bits) {
  Bytes bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (1 << (i % 8)));
  }
  return bytes;
}

// A step put together stream by stream, independent of the encoder.
EncodedStep HandMade(Bytes control, const std::string& flag_bits, const std::string& sign_bits,
                     Bytes literal, Bytes diff, uint16_t tail_interval, uint8_t chunk_size) {
  EncodedStep step;
  step.streams = {std::move(control), PackBits(flag_bits), PackBits(sign_bits), std::move(literal),
                  std::move(diff)};
  for (int k = 0; k < kStreamCount; ++k) {
    step.record.stream_length[k] = static_cast<uint32_t>(step.streams[k].size());
  }
  step.record.tail_interval = tail_interval;
  step.record.chunk_size = chunk_size;
  return step;
}

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.Host("TMP"));
    g_temp_directory = dir_.Dos("TMP") + "\\";
    g_settings.source_path = "OLDDIR";
  }
  void TearDown() override { CloseFile(&g_container.patch_file); }

  // The source file and the patch file holding the step's streams.
  void Prepare(const Bytes& source, const EncodedStep& step) {
    source_ = source;
    record_ = step.record;
    dir_.Write("SOURCE.BIN", Text(source));
    streams_ = ConcatenateStreams(step);
    streams_end_ = kStreamPosition + static_cast<int64_t>(streams_.size());
    dir_.Write("PATCH.BIN", "HEAD!" + Text(streams_) + "END");
    CloseFile(&g_container.patch_file);
    ASSERT_TRUE(OpenFile(dir_.Dos("PATCH.BIN"), &g_container.patch_file));
  }

  // Encodes operations for a source of source.size() bytes and an expected
  // output size, and prepares the files.
  void PrepareOperations(const Bytes& source, StepParameters parameters,
                         const std::vector<StepOperation>& operations, int32_t expected_size) {
    parameters.output_size_limit = OutputSizeLimit(static_cast<int32_t>(source.size()),
                                                   expected_size, parameters.sum_limit);
    expected_size_ = expected_size;
    Prepare(source, EncodeStep(parameters, operations));
  }

  bool Apply(std::string* output, bool verify = false, bool missing_allowed = false,
             SkipRange skip = {}) {
    written_ = StartRunningChecksum(kOutputSkip.start, kOutputSkip.length);
    return ApplyStep(record_, kStreamPosition, dir_.Dos("SOURCE.BIN"), output, verify,
                     missing_allowed, static_cast<uint32_t>(expected_size_), skip, &written_);
  }

  // Runs the step, which must succeed, and returns the output. Afterwards
  // only the output is left in the temp directory, the source is unchanged,
  // the patch file stands behind the streams, and the checksum taken while
  // writing is that of the output file.
  Bytes Decode() {
    std::string output;
    bool applied = false;
    EXPECT_EQ(FatalOutput([&] { applied = Apply(&output); }), kNoFatal);
    EXPECT_TRUE(applied);
    EXPECT_EQ(output, OwnTemp("KVQ0"));
    EXPECT_EQ(TempFiles(), std::vector<std::string>{"KVQ0.TEMP/KVQ0"});
    EXPECT_EQ(FilePosition(g_container.patch_file), streams_end_);
    EXPECT_EQ(dir_.Read("SOURCE.BIN"), Text(source_));
    File result;
    EXPECT_TRUE(OpenFile(output, &result));
    bool matches = false;
    EXPECT_TRUE(RunningChecksumMatches(
        written_, FileSize(result), RangeChecksum(&result, kOutputSkip.start, kOutputSkip.length),
        &matches));
    EXPECT_TRUE(matches || FileSize(result) < kOutputSkip.start);
    CloseFile(&result);
    std::string bytes = dir_.Read("TMP/KVQ0.TEMP/KVQ0");
    std::filesystem::remove(dir_.Host("TMP/KVQ0.TEMP/KVQ0"));
    return Bytes(bytes.begin(), bytes.end());
  }

  // Runs the step, which must end the run, and clears what the stop left in
  // the temp directory.
  std::string DecodeFatal() {
    std::string output;
    std::string console = FatalOutput([&] { Apply(&output); });
    std::filesystem::remove_all(dir_.Host("TMP"));
    std::filesystem::create_directory(dir_.Host("TMP"));
    return console;
  }

  // The step decoded in memory, in pieces of piece_size bytes into an
  // output of room bytes at most: kNoFatal and the output in *output, or
  // what ended the run.
  std::string DecodeInMemory(int32_t piece_size, Bytes* output, size_t room = SIZE_MAX) {
    return FatalOutput([&] {
      DecodeStepInMemory(record_, source_, streams_, static_cast<uint32_t>(expected_size_),
                         piece_size, room, output);
    });
  }

  // The files below the temp directory, named outputs in the run's own
  // directory there among them.
  std::vector<std::string> TempFiles() const { return FilesUnder(dir_, "TMP"); }

  // The DOS path of a named output in the run's own directory.
  static std::string OwnTemp(const std::string& name) {
    return g_temp_directory + "KVQ0.TEMP\\" + name;
  }

  ScratchDirectory dir_;
  Bytes source_;
  Bytes streams_;
  StepRecord record_;
  int64_t streams_end_ = 0;
  int32_t expected_size_ = 0;
  RunningChecksum written_;  // taken by the last Apply over kOutputSkip
};

// ---------------------------------------------------------------------------
// Random steps: whatever valid operations a maker writes, the decoder
// rebuilds exactly what they describe.

struct RandomStep {
  Bytes source;
  StepParameters parameters;
  std::vector<StepOperation> operations;
  int32_t expected_size = 0;
  Bytes output;
};

int BytesFor(int64_t magnitude) {
  return magnitude > 0xFFFFFF ? 4 : magnitude > 0xFFFF ? 3 : magnitude > 0xFF ? 2 : 1;
}

int BytesAllowed(int32_t limit) {
  return limit > 16777215 ? 4 : limit > 65535 ? 3 : limit > 255 ? 2 : 1;
}

RandomStep MakeRandomStep(std::mt19937* random) {
  auto pick = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(*random);
  };
  RandomStep step;
  const int64_t source_sizes[] = {0, pick(1, 3000), pick(1, 3000), 70000};
  step.source = Pattern(static_cast<size_t>(source_sizes[pick(0, 3)]), static_cast<uint32_t>(pick(0, 1 << 30)));
  const int32_t source_size = static_cast<int32_t>(step.source.size());
  StepParameters& parameters = step.parameters;
  const int64_t intervals[] = {0, 1, 2, 3, 7, 190, pick(1, 65535)};
  parameters.tail_interval = static_cast<uint16_t>(intervals[pick(0, 6)]);
  for (int i = 0; i < 12; ++i) {
    parameters.tail_lengths.push_back(static_cast<uint8_t>(pick(0, 2) == 0 ? 0 : pick(1, 255)));
  }
  parameters.plain_tails = pick(0, 1) == 1;
  parameters.sum_limit = pick(0, 1) == 1;
  const int64_t chunk_sizes[] = {1, 2, 3, 20, pick(1, 255)};
  parameters.chunk_size = static_cast<uint8_t>(chunk_sizes[pick(0, 4)]);

  int64_t run_end = 0;  // run position + run length of the last copy run
  int64_t largest = 0;  // the largest magnitude of any control number
  const int count = static_cast<int>(pick(0, 40));
  for (int i = 0; i < count; ++i) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      StepOperation operation;
      const int64_t written = static_cast<int64_t>(step.output.size());
      int64_t kind = pick(0, 9);
      int64_t position = 0;
      if (kind == 0) {
        operation = Zero(pick(0, 1) == 1);
      } else if (kind <= 3) {
        Bytes bytes = Pattern(static_cast<size_t>(pick(1, 600)), static_cast<uint32_t>(pick(0, 1 << 30)));
        std::vector<bool> plain;
        for (int k = 0; k < 64; ++k) plain.push_back(pick(0, 1) == 1);
        operation = Literal(std::move(bytes), std::move(plain));
      } else {
        const int32_t length = static_cast<int32_t>(pick(0, 4) == 0 ? pick(1, 5000) : pick(1, 1200));
        bool from_source = source_size > 0 && (written == 0 || pick(0, 1) == 1);
        if (from_source) {
          if (length > source_size) continue;
          position = pick(0, source_size - length);
        } else {
          const int64_t nearest = std::min<int64_t>(length, 1000);
          if (written < nearest) continue;
          position = source_size + written - pick(nearest, written);
        }
        operation = Copy(static_cast<int32_t>(position - run_end), length, Pattern(255, static_cast<uint32_t>(i)));
      }
      step.operations.push_back(operation);
      Bytes output;
      if (!ApplyOperations(step.source, parameters, step.operations, &output)) {
        step.operations.pop_back();
        continue;
      }
      step.output = std::move(output);
      if (operation.kind == StepOperation::Kind::kCopy) {
        largest = std::max({largest, int64_t{operation.length}, std::abs(int64_t{operation.position_delta})});
        run_end = position + operation.length;
      } else if (operation.kind == StepOperation::Kind::kLiteral) {
        largest = std::max<int64_t>(largest, operation.length);
      }
      break;
    }
  }

  const int32_t output_size = static_cast<int32_t>(step.output.size());
  const int64_t expected_sizes[] = {output_size, output_size, 70000, 17000000};
  step.expected_size = static_cast<int32_t>(expected_sizes[pick(0, 3)]);
  if (BytesAllowed(OutputSizeLimit(source_size, step.expected_size, parameters.sum_limit)) <
      BytesFor(largest)) {
    step.expected_size = 17000000;
  }
  return step;
}

TEST_F(DecoderTest, RandomStepsRebuildWhatTheirOperationsDescribe) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 300; ++round) {
    RandomStep step = MakeRandomStep(&random);
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(step.operations.size()) +
                 " operations, source " + std::to_string(step.source.size()));
    PrepareOperations(step.source, step.parameters, step.operations, step.expected_size);
    Bytes output = Decode();
    ASSERT_EQ(output.size(), step.output.size());
    ASSERT_TRUE(output == step.output);
    // In memory, also with pieces so small that most of the output has
    // been handed on when it is read back.
    for (int32_t piece_size : {1, 999, 1 << 20}) {
      SCOPED_TRACE("in memory, pieces of " + std::to_string(piece_size));
      ASSERT_EQ(DecodeInMemory(piece_size, &output), kNoFatal);
      ASSERT_TRUE(output == step.output);
    }
  }
}

// ---------------------------------------------------------------------------
// Literal runs.

TEST_F(DecoderTest, LiteralRunsGoInChunksWithTheRemainderInTheLastOne) {
  struct ChunkCase {
    int32_t length;
    std::vector<int32_t> chunks;
  };
  std::vector<int32_t> long_run(417, 20);
  long_run.push_back(28);
  const ChunkCase cases[] = {{8368, long_run}, {39, {39}}, {40, {20, 20}}, {19, {19}}};
  const Bytes source = Pattern(9000, 1);
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE("run of " + std::to_string(c.length));
    // Even chunks are added to the source's first bytes, odd ones plain; a
    // boundary in another place changes the output.
    std::string modes;
    Bytes literal = Pattern(static_cast<size_t>(c.length), 2);
    Bytes expected;
    for (size_t k = 0, offset = 0; k < c.chunks.size(); offset += c.chunks[k], ++k) {
      modes += k % 2 ? '1' : '0';
      for (int32_t i = 0; i < c.chunks[k]; ++i) {
        uint8_t base = k % 2 ? 0 : source[offset + i];
        expected.push_back(static_cast<uint8_t>(literal[offset + i] + base));
      }
    }
    Bytes control = c.length > 255 ? Bytes{static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length)}
                                   : Bytes{static_cast<uint8_t>(c.length)};
    Prepare(source, HandMade(control, modes, c.length > 255 ? "11" : "10", literal, {}, 1, 20));
    expected_size_ = c.length;  // limit 9000: two-byte numbers, no flag bits
    EXPECT_TRUE(Decode() == expected);
  }
}

TEST_F(DecoderTest, AddedChunksTakeTheirBaseBehindTheLastCopyRunAndItsTail) {
  const Bytes source = Pattern(200, 3);
  StepParameters parameters;
  parameters.tail_lengths = {2};
  parameters.chunk_size = 4;
  const Bytes literal = {1, 1, 1, 1, 2, 2, 2, 2};
  const Bytes literal_again = {3, 3, 3, 3};
  PrepareOperations(source, parameters,
                    {Literal(literal, {false, true}), Copy(10, 3, {5, 6}),
                     Literal(literal, {false, false}), Literal(literal_again, {false})},
                    25);
  Bytes expected;
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(source[i] + 1));
  expected.insert(expected.end(), {2, 2, 2, 2});
  expected.insert(expected.end(), source.begin() + 10, source.begin() + 13);
  expected.push_back(static_cast<uint8_t>(source[13] + 5));
  expected.push_back(static_cast<uint8_t>(source[14] + 6));
  // Base bytes behind copy 10..13 and its two tail bytes, twice the same.
  for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(source[15 + i] + literal[i]));
  for (int i = 0; i < 4; ++i) expected.push_back(static_cast<uint8_t>(source[15 + i] + 3));
  EXPECT_TRUE(Decode() == expected);
}

// ---------------------------------------------------------------------------
// Copy runs and tails.

TEST_F(DecoderTest, TailsAddToOrReplaceTheBytesBehindTheRun) {
  Bytes source(100);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(3 * i);
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain tails" : "added tails");
    StepParameters parameters;
    parameters.tail_lengths = {4, 4};
    parameters.plain_tails = plain;
    // The second run, with delta 0, starts at the first tail byte's base.
    PrepareOperations(source, parameters, {Copy(2, 5, {1, 2, 3, 4}), Copy(0, 3, {10, 20, 30, 40})},
                      16);
    Bytes expected;
    auto tail = [&](size_t base, std::initializer_list<int> diff) {
      for (int d : diff) expected.push_back(static_cast<uint8_t>((plain ? 0 : source[base++]) + d));
    };
    expected.insert(expected.end(), source.begin() + 2, source.begin() + 7);
    tail(7, {1, 2, 3, 4});
    expected.insert(expected.end(), source.begin() + 7, source.begin() + 10);
    tail(10, {10, 20, 30, 40});
    EXPECT_TRUE(Decode() == expected);
  }
}

TEST_F(DecoderTest, WithAnEmptySourceRunsAndTailsComeFromTheOutput) {
  StepParameters parameters;
  parameters.tail_lengths = {2};
  PrepareOperations({}, parameters, {Literal({9, 8, 7, 6, 5, 4, 3, 2}), Copy(1, 3, {100, 100})}, 13);
  EXPECT_TRUE(Decode() == (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 8, 7, 6, 105, 104}));
}

// Numbers below 256 take one control byte and one sign bit each.
TEST_F(DecoderTest, ZeroNumbersBringTheNextTailLengthCloser) {
  Bytes source(100);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  // Interval 3: copy (new length 1), zero, copy, copy (new length 2).
  Prepare(source, HandMade({2, 0, 1, 0, 2, 0, 2, 0, 2}, "", "0000000", {}, {10, 20, 30, 40}, 3, 20));
  expected_size_ = 10;
  EXPECT_TRUE(Decode() == (Bytes{0, 1, 12, 2, 3, 24, 4, 5, 36, 47}));

  // A zero first takes the countdown from 0 to 65535, so the copies after
  // it keep tail length 0 and read no length.
  Prepare(source, HandMade({0, 2, 0, 3, 0}, "", "00000", {}, {}, 3, 20));
  EXPECT_TRUE(Decode() == (Bytes{0, 1, 2, 3, 4}));

  // Interval 0 is 65536 runs: the second copy reads no new length.
  Prepare(source, HandMade({2, 0, 1, 2, 0}, "", "0000", {}, {10, 20}, 0, 20));
  EXPECT_TRUE(Decode() == (Bytes{0, 1, 12, 2, 3, 24}));
}

TEST_F(DecoderTest, CopiesFromTheOutputOverlapOnlyInWholeThousandBytePieces) {
  struct OverlapCase {
    size_t source_size;
    size_t literal_length;
    int32_t start;  // in the output
    int32_t count;
    bool succeeds;
  };
  const OverlapCase cases[] = {
      {0, 1000, 0, 2500, true},   {0, 999, 0, 2500, false}, {0, 999, 0, 999, true},
      {0, 999, 0, 1000, false},   {0, 50, 0, 50, true},     {0, 50, 0, 51, false},
      {300, 1500, 200, 3000, true}, {300, 1500, 501, 1000, false}, {0, 1000, 1000, 1, false},
  };
  for (const OverlapCase& c : cases) {
    SCOPED_TRACE("distance " + std::to_string(c.literal_length - c.start) + ", count " +
                 std::to_string(c.count));
    const Bytes source = Pattern(c.source_size, 4);
    const Bytes literal = Pattern(c.literal_length, 5);
    const int32_t position = static_cast<int32_t>(c.source_size) + c.start;
    PrepareOperations(source, {}, {Literal(literal), Copy(position, c.count)},
                      static_cast<int32_t>(c.literal_length) + c.count);
    if (!c.succeeds) {
      EXPECT_EQ(DecodeFatal(), kWritingFailed);
      continue;
    }
    Bytes expected = literal;
    for (int32_t i = 0; i < c.count; ++i) expected.push_back(expected[c.start + i]);
    EXPECT_TRUE(Decode() == expected);
  }
}

// An output of a few megabytes: copies from it and the base bytes of its
// tails and added chunks come from what is already in its file, from what
// is still to be written, and from both at once, and give the bytes a
// byte-by-byte rebuild gives.
TEST_F(DecoderTest, LargeOutputsAreReadBackWhereverTheirBytesAre) {
  constexpr int32_t kSource = 1500000;
  const Bytes source = Pattern(kSource, 21);
  StepParameters parameters;
  parameters.tail_interval = 1;
  parameters.tail_lengths = {0, 40, 0, 200, 9};
  const std::vector<StepOperation> operations = {
      Copy(0, kSource),                        // the whole source
      Copy(0, 1200000, Pattern(255, 22)),      // output [0, 1.2M): 1 MiB of it written
      Copy(-1200000 + 2600000, 1000),          // output [2.6M, +1000): not written yet
      Copy(-601000, 200000, Pattern(255, 23)),  // output [2.0M, 2.2M): both
      Literal(Pattern(3000, 24), {false, true, false}),  // added to output bytes
      Copy(-2200000 - kSource + 10, 700000),   // the source again
  };
  Bytes expected;
  ASSERT_TRUE(ApplyOperations(source, parameters, operations, &expected));
  PrepareOperations(source, parameters, operations, static_cast<int32_t>(expected.size()));
  EXPECT_TRUE(Decode() == expected);
}

TEST_F(DecoderTest, AnEmptyControlStreamGivesAnEmptyOutput) {
  Prepare(Pattern(10, 6), HandMade({}, "1111", "1111", {1, 2, 3}, {4, 5}, 1, 20));
  EXPECT_TRUE(Decode().empty());
}

TEST_F(DecoderTest, TheOutputTakesTheFirstFreeNameAndTheSourceStaysAsItWas) {
  File previous;
  std::string previous_name;
  ASSERT_TRUE(CreateTempFile(&previous, &previous_name));
  ASSERT_TRUE(WriteFile(&previous, "the previous step's output", 26));
  ASSERT_TRUE(CloseFile(&previous));
  PrepareOperations(Pattern(50, 7), {}, {Copy(5, 20)}, 20);
  std::string output = "unchanged";
  ASSERT_TRUE(Apply(&output));
  EXPECT_EQ(output, OwnTemp("KVQ1"));
  EXPECT_EQ(TempFiles(), (std::vector<std::string>{"KVQ0.TEMP/KVQ0", "KVQ0.TEMP/KVQ1"}));
  EXPECT_EQ(dir_.Read("TMP/KVQ0.TEMP/KVQ0"), "the previous step's output");
  Bytes source = Pattern(50, 7);
  EXPECT_EQ(dir_.Read("TMP/KVQ0.TEMP/KVQ1"), Text(Bytes(source.begin() + 5, source.begin() + 25)));
}

// A result that is checked and then dropped goes to a file without a name
// in the temp directory; one made so before, still open, is written again
// from its start, and then holds the new output and nothing of the old.
TEST_F(DecoderTest, AnUnnamedOutputInTheTempDirectoryIsWrittenAgain) {
  PrepareOperations(Pattern(50, 7), {}, {Copy(5, 20)}, 20);
  File spare;
  ASSERT_TRUE(CreateUnnamedFileIn(g_temp_directory, &spare));
  const Bytes longer = Pattern(100000, 8);
  ASSERT_TRUE(WriteFile(&spare, longer.data(), static_cast<int32_t>(longer.size())));
  FileIdentity before;
  ASSERT_TRUE(IdentityOf(spare, &before));
  std::string output = "unchanged";
  ASSERT_TRUE(ApplyStep(record_, kStreamPosition, dir_.Dos("SOURCE.BIN"), &output, false, false,
                        static_cast<uint32_t>(expected_size_), {}, nullptr, std::string(), &spare,
                        UnnamedPlace::kTempDirectory));
  EXPECT_EQ(output, "");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  FileIdentity after;
  ASSERT_TRUE(IdentityOf(spare, &after));
  EXPECT_EQ(after.inode, before.inode) << "a new file was made";
  ASSERT_EQ(FileSize(spare), 20);
  Bytes back(20);
  ASSERT_EQ(ReadFileAt(&spare, back.data(), 20, 0), 20);
  const Bytes source = Pattern(50, 7);
  EXPECT_TRUE(back == Bytes(source.begin() + 5, source.begin() + 25));
  CloseFile(&spare);
}

// A result that is checked and dropped is only checksummed where its
// running checksum can verify it; one whose skip range no single pass can
// follow is read back to be verified, so it is written.
TEST_F(DecoderTest, ADroppedResultIsWrittenOnlyWhereItWillBeReadBack) {
  PrepareOperations(Pattern(50, 7), {}, {Copy(5, 20)}, 20);
  const struct {
    int32_t skip_start, skip_length;
    int64_t written;
  } cases[] = {{3, 4, 0}, {10, -3, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skip_length);
    File spare;
    ASSERT_TRUE(CreateUnnamedFileIn(g_temp_directory, &spare));
    RunningChecksum checksum = StartRunningChecksum(c.skip_start, c.skip_length);
    std::string output;
    ASSERT_TRUE(ApplyStep(record_, kStreamPosition, dir_.Dos("SOURCE.BIN"), &output, false, false,
                          static_cast<uint32_t>(expected_size_), {}, &checksum, std::string(),
                          &spare, UnnamedPlace::kTempDirectory));
    EXPECT_EQ(checksum.size, 20);
    EXPECT_EQ(FileSize(spare), c.written);
    CloseFile(&spare);
  }
}

// ---------------------------------------------------------------------------
// The source proof.

TEST_F(DecoderTest, AStepAppliesOnlyToTheSourceItWasMadeFor) {
  Bytes source = Pattern(300, 8);
  PrepareOperations(source, {}, {Copy(0, 300)}, 300);
  const SkipRange skip{100, 20};
  File file;
  ASSERT_TRUE(OpenFile(dir_.Dos("SOURCE.BIN"), &file));
  record_.source_size = 300;
  record_.source_crc = RangeChecksum(&file, 100, 20);
  CloseFile(&file);

  std::string output = "unchanged";
  source[110] ^= 1;  // inside the skip range: still the right source
  dir_.Write("SOURCE.BIN", Text(source));
  EXPECT_TRUE(Apply(&output, true, true, skip));
  std::filesystem::remove(dir_.Host("TMP/KVQ0.TEMP/KVQ0"));

  struct Mismatch {
    const char* what;
    Bytes bytes;
  };
  Bytes changed = source;
  changed[99] ^= 1;
  Bytes longer = source;
  longer.push_back(0);
  for (const Mismatch& m : {Mismatch{"changed byte", changed}, Mismatch{"other size", longer}}) {
    SCOPED_TRACE(m.what);
    dir_.Write("SOURCE.BIN", Text(m.bytes));
    output = "unchanged";
    EXPECT_FALSE(Apply(&output, true, true, skip));
    EXPECT_EQ(output, "unchanged");
    EXPECT_TRUE(TempFiles().empty());
  }

  // Without the proof any source is decoded.
  dir_.Write("SOURCE.BIN", Text(changed));
  EXPECT_TRUE(Apply(&output, false, false, skip));
  EXPECT_EQ(dir_.Read("TMP/KVQ0.TEMP/KVQ0"), Text(changed));
}

TEST_F(DecoderTest, AMissingSourceIsNotApplicableOrFatal) {
  PrepareOperations(Pattern(10, 9), {}, {Copy(0, 10)}, 10);
  std::filesystem::remove(dir_.Host("SOURCE.BIN"));
  std::string output = "unchanged";
  EXPECT_FALSE(Apply(&output, true, true));
  EXPECT_EQ(output, "unchanged");
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(DecodeFatal(), "Error, opening \"OLDDIR\" for patching failed!\r\n");
  EXPECT_TRUE(TempFiles().empty());
}

// ---------------------------------------------------------------------------
// Failures.

struct FailureCase {
  const char* what;
  size_t source_size;
  StepParameters parameters;
  std::vector<StepOperation> operations;
  std::function<void(EncodedStep*)> damage;
  const char* console;
};

StepParameters Tails(std::vector<uint8_t> lengths, bool plain = false) {
  StepParameters parameters;
  parameters.tail_lengths = std::move(lengths);
  parameters.plain_tails = plain;
  return parameters;
}

void Truncate(EncodedStep* step, Stream stream, size_t drop) {
  Bytes& bytes = step->streams[stream];
  bytes.resize(bytes.size() - drop);
  step->record.stream_length[stream] = static_cast<uint32_t>(bytes.size());
}

TEST_F(DecoderTest, EachFailureEndsTheRunWithItsMessage) {
  const FailureCase cases[] = {
      {"copy run past the end of the source", 100, {}, {Copy(90, 20)}, nullptr, kWritingFailed},
      {"tail past the end of the source", 100, Tails({4}), {Copy(90, 10)}, nullptr, kSourceFailed},
      {"plain tail past the end of the source", 100, Tails({4}, true), {Copy(90, 10)}, nullptr,
       kSourceFailed},
      {"added chunk past the end of the source", 10, {}, {Literal(Bytes(20, 1), {false})}, nullptr,
       kSourceFailed},
      {"tail past the end of the output", 0, Tails({6}),
       {Literal(Bytes(10, 1)), Copy(5, 5)}, nullptr, kWrittenFailed},
      {"added chunk with nothing written", 0, {}, {Literal({1, 2, 3, 4}, {false})}, nullptr,
       kWrittenFailed},
      {"diff stream short", 100, Tails({4}), {Copy(0, 10)},
       [](EncodedStep* s) { Truncate(s, kDiffStream, 1); }, kPatchFailed},
      // Where two things fail, the one met first in the order of reading.
      {"tail past the end of the source, diff stream short", 100, Tails({4}), {Copy(90, 10)},
       [](EncodedStep* s) { Truncate(s, kDiffStream, 1); }, kSourceFailed},
      {"added chunk past the end of the source, literal stream short", 10, {},
       {Literal(Bytes(20, 1), {false})}, [](EncodedStep* s) { Truncate(s, kLiteralStream, 1); },
       kPatchFailed},
      {"added chunk past the end of the source and the output", 10, {},
       {Copy(0, 10), Literal(Bytes(95, 1), {true, true, true, false})}, nullptr, kSourceFailed},
      {"added chunk past the end of the output", 200, {},
       {Copy(0, 10), Literal(Bytes(95, 1), {true, true, true, false})}, nullptr, kWritingFailed},
      {"tail past the end of the output", 200, Tails({9}), {Copy(0, 95)}, nullptr,
       kWritingFailed},
      {"literal stream short", 100, {}, {Literal(Bytes(30, 1))},
       [](EncodedStep* s) { Truncate(s, kLiteralStream, 1); }, kPatchFailed},
      {"no tail length left", 100, Tails({4}), {Copy(0, 10)},
       [](EncodedStep* s) { Truncate(s, kControlStream, 1); },
       "Internal error occured! (code 50)!\r\n"},
      {"no chunk mode bit left", 100, {}, {Literal({1, 2, 3})},
       [](EncodedStep* s) { Truncate(s, kFlagStream, 1); },
       "Internal error occured! (code 30)!\r\n"},
      {"chunk size 0", 100, {}, {Literal({1, 2, 3})},
       [](EncodedStep* s) { s->record.chunk_size = 0; },
       "Internal error occured! (code 30)!\r\n"},
      {"streams longer than the patch", 100, {}, {Copy(0, 10)},
       [](EncodedStep* s) { s->record.stream_length[kDiffStream] = 4; },
       "Error, buffering patchdata in temp files failed!\r\n"},
      {"stream longer than a signed count", 100, {}, {Copy(0, 10)},
       [](EncodedStep* s) { s->record.stream_length[kDiffStream] = 0x80000000u; },
       "Error, buffering patchdata in temp files failed!\r\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    StepParameters parameters = c.parameters;
    parameters.output_size_limit = 255;
    EncodedStep step = EncodeStep(parameters, c.operations);
    if (c.damage) c.damage(&step);
    Prepare(Pattern(c.source_size, 10), step);
    expected_size_ = 100;
    EXPECT_EQ(DecodeFatal(), c.console);
    Bytes output;
    for (int32_t piece_size : {3, 100}) EXPECT_EQ(DecodeInMemory(piece_size, &output), c.console);
  }
}

// A result that is checked and dropped is decoded while its source, too
// large for one window, is proven on other threads, and it is checksummed
// without being written. A source that proves not to be the version is not
// applicable, and nothing else is seen: whatever the decoding met meanwhile
// goes unshown, the patch file stands where it stood, and the output goes
// back to be used again. The version itself ends as it would have without
// that: with its output's checksum, or with its failure. A step that reads
// back output no longer in memory is decoded again, written this time.
TEST_F(DecoderTest, ADroppedResultIsDecodedWhileItsSourceIsProven) {
  constexpr int32_t kSize = (12 << 20) + 77;
  static_assert(kSize > kWholeMapLimit);
  const Bytes source = Pattern(kSize, 21);
  Bytes other = source;
  other[kSize / 2] ^= 1;
  const Bytes literal(10, 5);
  struct Case {
    const char* what;
    bool version;
    bool patch_short;
    bool reads_back;  // the last ten bytes copy the output's first ten
    const char* console;
  } cases[] = {
      {"the version", true, false, false, kNoFatal},
      {"the version, reading back its output's start", true, false, true, kNoFatal},
      {"another file of its size", false, false, false, kNoFatal},
      {"another file of its size, reading back", false, false, true, kNoFatal},
      {"another file of its size, the patch short", false, true, false, kNoFatal},
      {"the version, the patch short", true, true, false, kPatchFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StepParameters parameters;
    parameters.output_size_limit = OutputSizeLimit(kSize, kSize, false);
    // After the first run, a copy run 10 bytes on starts at the output's start.
    const StepOperation last = c.reads_back ? Copy(10, 10) : Literal(literal);
    EncodedStep step = EncodeStep(parameters, {Copy(0, kSize - 10), last});
    if (c.patch_short) Truncate(&step, kLiteralStream, 1);
    Prepare(source, step);
    expected_size_ = kSize;
    record_.source_size = kSize;
    record_.source_crc = Crc32Update(0xFFFFFFFFu, source.data(), kSize);
    if (!c.version) dir_.Write("SOURCE.BIN", Text(other));
    File spare;
    ASSERT_TRUE(CreateUnnamedFileIn(g_temp_directory, &spare));
    const int64_t patch_position = FilePosition(g_container.patch_file);
    written_ = StartRunningChecksum(kOutputSkip.start, kOutputSkip.length);
    std::string output = "unchanged";
    bool applied = false;
    EXPECT_EQ(FatalOutput([&] {
                applied = ApplyStep(record_, kStreamPosition, dir_.Dos("SOURCE.BIN"), &output,
                                    true, true, kSize, {}, &written_, std::string(), &spare,
                                    UnnamedPlace::kTempDirectory);
              }),
              c.console);
    EXPECT_EQ(applied, c.version && !c.patch_short);
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    if (applied) {
      Bytes expected(source.begin(), source.end() - 10);
      const Bytes& end = c.reads_back ? source : literal;
      expected.insert(expected.end(), end.begin(), end.begin() + 10);
      dir_.Write("EXPECTED.BIN", Text(expected));
      File file;
      ASSERT_TRUE(OpenFile(dir_.Dos("EXPECTED.BIN"), &file));
      const uint32_t checksum = RangeChecksum(&file, kOutputSkip.start, kOutputSkip.length);
      CloseFile(&file);
      bool matches = false;
      ASSERT_TRUE(RunningChecksumMatches(written_, kSize, checksum, &matches));
      EXPECT_TRUE(matches);
      if (c.reads_back) {
        Bytes back(static_cast<size_t>(kSize));
        ASSERT_EQ(FileSize(spare), kSize);
        ASSERT_EQ(ReadFileAt(&spare, back.data(), kSize, 0), kSize);
        EXPECT_TRUE(back == expected);
      } else {
        EXPECT_EQ(FileSize(spare), 0) << "the result was written";
      }
    } else if (!c.version) {
      EXPECT_EQ(output, "unchanged");
      EXPECT_EQ(FilePosition(g_container.patch_file), patch_position);
      EXPECT_TRUE(IsOpen(spare)) << "the output was not handed back";
      EXPECT_GT(written_.size, 0) << "the other file was not decoded while it was proven";
    }
    CloseFile(&spare);
  }
}

// A few control bytes can ask for gigabytes: copies from the output repeat
// it for as long as they are told. The output never grows past the size the
// step is to have; a step that asks for more is a failed write, and what it
// leaves in the temp directory is no larger than that size.
TEST_F(DecoderTest, AnOutputNeverGrowsPastItsExpectedSize) {
  const Bytes source = Pattern(70000, 13);
  const std::vector<StepOperation> operations = {Literal(Pattern(1000, 14)),
                                                 Copy(70000, 5000000)};
  PrepareOperations(source, {}, operations, 2000);
  std::string output;
  EXPECT_EQ(FatalOutput([&] { Apply(&output); }), kWritingFailed);
  for (const std::string& name : TempFiles()) {
    EXPECT_LE(std::filesystem::file_size(dir_.Host("TMP/" + name)), 2000u) << name;
  }
}

// A temp directory that cannot take the output must end the run, not make it
// draw names for ever.
TEST_F(DecoderTest, AnOutputThatCannotBeCreatedEndsTheRun) {
  PrepareOperations(Pattern(10, 11), {}, {Copy(0, 10)}, 10);
  g_temp_directory = dir_.Dos("MISSING") + "\\";
  EXPECT_EQ(DecodeFatal(), "Error, opening temp file failed!\r\n");
}

// The disk fills in the middle of the output (while its next piece is
// gathered), or only when its last buffered bytes are written at the close:
// all are failed writes, never an output that looks complete.
TEST_F(DecoderTest, AFullDiskIsAFailedWrite) {
  struct DiskCase {
    int32_t output_size;
    rlim_t file_size_limit;
  };
  for (const DiskCase& c :
       {DiskCase{3 << 20, 1 << 20}, DiskCase{1 << 20, 300000}, DiskCase{5000, 1000}}) {
    SCOPED_TRACE("output " + std::to_string(c.output_size));
    PrepareOperations(Pattern(static_cast<size_t>(c.output_size), 12), {}, {Copy(0, c.output_size)},
                      c.output_size);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    small.rlim_cur = c.file_size_limit;
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string console = DecodeFatal();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(console, kWritingFailed);
    // An output in memory past its room fails the same way.
    Bytes output;
    EXPECT_EQ(DecodeInMemory(1000, &output, c.file_size_limit), kWritingFailed);
    EXPECT_EQ(DecodeInMemory(1000, &output, c.output_size), kNoFatal);
  }
}

}  // namespace
}  // namespace trelvan
