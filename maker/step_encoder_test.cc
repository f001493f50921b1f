/*
 * Checks the step encoder against hand-worked streams and against the replayer. It covers control
 * numbers with their sign and width bits under several limits, literal chunk splitting, a plan
 * written byte for byte, weighing without the literal stream, plain tails and chunks, the
 * decoder's piece rule for output copies, and plans the decoder could not follow. Plans that
 * encode are replayed over the source to confirm they give the target.
 */
#include "maker/step_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maker/byte_model.h"
#include "maker/step_replay.h"

namespace trelvan {
namespace {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

struct NumberCase {
  int32_t limit;
  int64_t value;
  std::vector<uint8_t> control;
  std::vector<uint8_t> sign;  // packed, bit 0 first
  std::vector<uint8_t> flag;
};

TEST(NumberWriterTest, CodesBytesAndBitsByTheLimit) {
  // Example: limit 65536 and value 70000 give magnitude bytes 01 11 70, sign bits 0 (positive) and
  // 1 (two bytes or more), and one flag bit 1 for three bytes. A second flag bit appears only
  // above limit 16777215, as in the last two cases.
  const NumberCase cases[] = {
      // The worked example: limit 125104.
      {125104, 258, {0x01, 0x02}, {0b10}, {0b0}},
      {125104, -258, {0x01, 0x02}, {0b11}, {0b0}},
      {125104, 5, {0x05}, {0b00}, {}},
      {125104, 0, {0x00}, {0b00}, {}},
      {255, 200, {0xC8}, {0b0}, {}},
      {255, -255, {0xFF}, {0b1}, {}},
      {256, 200, {0xC8}, {0b00}, {}},
      {65535, 65535, {0xFF, 0xFF}, {0b10}, {}},
      {65536, 300, {0x01, 0x2C}, {0b10}, {0b0}},
      {65536, 70000, {0x01, 0x11, 0x70}, {0b10}, {0b1}},
      {16777215, 0xFFFFFF, {0xFF, 0xFF, 0xFF}, {0b10}, {0b1}},
      {16777216, 0x01000000, {0x01, 0x00, 0x00, 0x00}, {0b10}, {0b11}},
      {16777216, 0xFFFFFF, {0xFF, 0xFF, 0xFF}, {0b10}, {0b01}},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << " value " << c.value);
    StepStreams streams;
    StreamWriter writer{&streams, c.limit};
    ASSERT_TRUE(WriteControlNumber(&writer, c.value));
    EXPECT_EQ(streams.stream[kControlStream], c.control);
    EXPECT_EQ(streams.stream[kSignStream], c.sign);
    EXPECT_EQ(streams.stream[kFlagStream], c.flag);
  }
}

TEST(NumberWriterTest, RefusesNumbersTheLimitCannotHold) {
  const std::pair<int32_t, int64_t> cases[] = {
      {255, 256}, {65535, 65536}, {16777215, 16777216}, {200000000, 0x80000000LL}};
  for (auto [limit, value] : cases) {
    StepStreams streams;
    StreamWriter writer{&streams, limit};
    EXPECT_FALSE(WriteControlNumber(&writer, value)) << limit;
    EXPECT_EQ(StreamBytes(streams), 0);
  }
}

TEST(NumberWriterTest, NinthBitStartsTheSecondByte) {
  StepStreams streams;
  StreamWriter writer{&streams, 255};
  // Bits 0 and 8 are set: the first byte holds bit 0, and the ninth bit opens a second byte at its
  // bit 0.
  for (int i = 0; i < 9; ++i) WriteSignBit(&writer, i == 0 || i == 8);
  EXPECT_EQ(streams.stream[kSignStream], (std::vector<uint8_t>{0x01, 0x01}));
}

TEST(ChunkSplitTest, SplitsLiteralRunsAsTheDecoderDoes) {
  struct Case {
    int32_t length;
    uint8_t size;
    int32_t chunks;
    int32_t last;
  };
  // 39 bytes at size 20 stay one 39-byte chunk because 39 / 20 rounds down to 1, while 40 splits
  // into two chunks of 20.
  const Case cases[] = {{8368, 20, 418, 28}, {39, 20, 1, 39}, {40, 20, 2, 20},
                        {19, 20, 1, 19},     {255, 255, 1, 255}, {509, 255, 1, 509}};
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkCount(c.length, c.size), c.chunks) << c.length;
    EXPECT_EQ(ChunkLength(c.length, c.size, c.chunks - 1), c.last) << c.length;
    if (c.chunks > 1) {
      EXPECT_EQ(ChunkLength(c.length, c.size, 0), c.size);
    }
  }
}

PlannedRun Copy(int32_t position, int32_t length, uint8_t tail) {
  // Fields in PlannedRun order: kind, position, length, tail_length, first_chunk.
  return PlannedRun{RunKind::kCopy, position, length, tail, 0};
}
PlannedRun Literal(int32_t length, int32_t first_chunk) {
  return PlannedRun{RunKind::kLiteral, 0, length, 0, first_chunk};
}
PlannedRun Zero() { return PlannedRun{RunKind::kZero, 0, 0, 0, 0}; }

// Copy with an added tail, an added chunk after it, a copy that keeps the
// tail length of the interval, a zero number: every stream, byte for byte.
TEST(StepPlanEncoderTest, WritesEveryStreamInDecodeOrder) {
  std::vector<uint8_t> source = Bytes("ABCDEFGHIJ");
  std::vector<uint8_t> target = Bytes("CDEFHHJABC");
  StepPlan plan;
  plan.params.tail_interval = 2;
  plan.params.chunk_size = 255;
  // Trace: Copy(2,3,2) codes 3, distance 2 and tail length 2, writes CDE, and stores tail FH over
  // base FG as 0 1. The literal codes -2 and stores one added chunk HJ over base HI (2+3+2) as 0
  // 1. Copy(0,1,2) codes 1 and distance 0-5 = -5, keeps tail 2, writes A, and stores BC over BC as
  // 0 0.
  plan.runs = {Copy(2, 3, 2), Literal(2, 0), Copy(0, 1, 2), Zero()};
  plan.chunk_plain = {0};
  StepStreams streams;
  std::string error;
  ASSERT_TRUE(EncodeStepPlan(source, target, plan, &streams, &error)) << error;
  EXPECT_EQ(streams.stream[kControlStream], (std::vector<uint8_t>{3, 2, 2, 2, 1, 5, 0}));
  // Sign bits follow the numbers 3, 2, -2, 1, -5, 0; limit 10 adds no width bits, so the only flag
  // bit is the added chunk's 0.
  EXPECT_EQ(streams.stream[kSignStream], (std::vector<uint8_t>{0b010100}));
  EXPECT_EQ(streams.stream[kFlagStream], (std::vector<uint8_t>{0}));
  EXPECT_EQ(streams.stream[kLiteralStream], (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(streams.stream[kDiffStream], (std::vector<uint8_t>{0, 1, 0, 0}));
  std::vector<uint8_t> rebuilt;
  ASSERT_TRUE(ReplayStep(source, plan.params, streams, 10, &rebuilt, &error)) << error;
  EXPECT_EQ(rebuilt, target);
}

// Weighing a plan writes every stream but the literal one, and costs the
// literal bytes as the model costs the written stream, across chunks of
// both modes and runs of zeros.
TEST(StepPlanEncoderTest, WeighingCostsTheLiteralStreamItLeavesOut) {
  std::vector<uint8_t> source(3000);
  // The target changes every 37th byte outside 1100..1500, so the copy there matches and added
  // chunks over the source are mostly zeros.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 13);
  std::vector<uint8_t> target(source.begin(), source.begin() + 2000);
  for (size_t i = 100; i < 2000; i += 37) {
    if (i < 1100 || i >= 1500) target[i] = static_cast<uint8_t>(target[i] + 5);
  }
  StepPlan plan;
  plan.params.chunk_size = 64;
  // 1000 bytes at size 64 make 15 chunks and 500 bytes make 7, so the second literal's modes start
  // at index 15; every third chunk is plain.
  plan.runs = {Copy(0, 100, 0), Literal(1000, 0), Copy(1100, 400, 0), Literal(500, 15)};
  for (int k = 0; k < 15 + 7; ++k) plan.chunk_plain.push_back(k % 3 == 1 ? 1 : 0);
  StepStreams written;
  StepStreams weighed;
  std::string error;
  int64_t literal_cost = -1;
  ASSERT_TRUE(EncodeStepPlan(source, target, plan, &written, &error)) << error;
  ASSERT_TRUE(EncodeStepPlan(source, target, plan, &weighed, &error, &literal_cost)) << error;
  // Costing chunk by chunk while weighing must equal costing the whole written literal stream at
  // once.
  EXPECT_EQ(literal_cost, ModelCost(written.stream[kLiteralStream]));
  EXPECT_TRUE(weighed.stream[kLiteralStream].empty());
  for (int k : {kControlStream, kFlagStream, kSignStream, kDiffStream}) {
    EXPECT_EQ(weighed.stream[k], written.stream[k]) << k;
  }
}

TEST(StepPlanEncoderTest, PlainTailsAndPlainChunksStoreTheTargetBytes) {
  std::vector<uint8_t> source = Bytes("ABCDEFGHIJ");
  std::vector<uint8_t> target = Bytes("CDExyzw");
  StepPlan plan;
  // Interval 0 reads one tail length for up to 65536 copies; chunk size 1 splits the 2-byte
  // literal into a plain chunk and an added one.
  plan.params.tail_interval = 0;
  plan.params.plain_tails = true;
  plan.params.chunk_size = 1;
  plan.runs = {Copy(2, 3, 2), Literal(2, 0)};
  plan.chunk_plain = {1, 0};
  StepStreams streams;
  std::string error;
  ASSERT_TRUE(EncodeStepPlan(source, target, plan, &streams, &error)) << error;
  // Plain tails store the target bytes xy themselves, with no base subtracted.
  EXPECT_EQ(streams.stream[kDiffStream], Bytes("xy"));
  // The second chunk is added: its base is H, one byte further on.
  EXPECT_EQ(streams.stream[kLiteralStream], (std::vector<uint8_t>{'z', static_cast<uint8_t>('w' - 'I')}));
  // Flag bits are plain 1 then added 0, packed from bit 0; limit 10 adds no width flags.
  EXPECT_EQ(streams.stream[kFlagStream], (std::vector<uint8_t>{0b01}));
  std::vector<uint8_t> rebuilt;
  ASSERT_TRUE(ReplayStep(source, plan.params, streams, 7, &rebuilt, &error)) << error;
  EXPECT_EQ(rebuilt, target);
}

// Copies from the output: the decoder copies in pieces of 1000 bytes, so an
// overlapping copy works only when every piece is already written.
TEST(StepPlanEncoderTest, CopiesFromTheOutputFollowThePieceRule) {
  struct Case {
    size_t written;  // random bytes before the copy
    int32_t copy;
    bool valid;
  };
  // A case is valid exactly when written >= min(copy, 1000): 2 >= 2, 1000 >= 1000 and 999 >= 999
  // pass, while 2 < 4 and 999 < 1000 fail.
  const Case cases[] = {{2, 2, true}, {2, 4, false}, {1000, 3000, true}, {999, 3000, false},
                        {999, 999, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.written << " then " << c.copy);
    std::vector<uint8_t> target;
    for (size_t i = 0; i < c.written; ++i) target.push_back(static_cast<uint8_t>(i * 7 + 3));
    // The target repeats its first bytes, so the copy from position 0 always matches and only the
    // piece rule decides.
    for (int32_t i = 0; i < c.copy; ++i) target.push_back(target[i % c.written]);
    StepPlan plan;
    plan.params.chunk_size = 255;
    plan.runs = {Literal(static_cast<int32_t>(c.written), 0), Copy(0, c.copy, 0)};
    plan.chunk_plain.assign(ChunkCount(static_cast<int32_t>(c.written), 255), 1);
    StepStreams streams;
    std::string error;
    // With an empty source, combined position 0 is the output's start.
    ASSERT_EQ(EncodeStepPlan({}, target, plan, &streams, &error), c.valid) << error;
    std::vector<uint8_t> rebuilt;
    if (c.valid) {
      ASSERT_TRUE(ReplayStep({}, plan.params, streams, static_cast<uint32_t>(target.size()),
                             &rebuilt, &error)) << error;
      EXPECT_EQ(rebuilt, target);
    }
  }
}

TEST(StepPlanEncoderTest, RefusesRunsTheDecoderCannotFollow) {
  std::vector<uint8_t> source = Bytes("ABCDEFGHIJ");
  struct Case {
    const char* what;
    std::string target;
    std::vector<PlannedRun> runs;
    std::vector<uint8_t> modes;
    uint16_t interval;
  };
  // The tail and added-chunk cases both put the base at combined position 10, the source's end,
  // while their chooser 8 lies in the source.
  const Case cases[] = {
      {"tail length changes inside its interval", "CDEFGABC", {Copy(2, 3, 2), Copy(0, 1, 0)}, {}, 2},
      {"tail base past the source end", "IJxy", {Copy(8, 2, 2)}, {}, 0},
      {"added chunk base past the source end", "IJxy", {Copy(8, 2, 0), Literal(2, 0)}, {0}, 0},
      {"copy that does not match", "ABX", {Copy(0, 3, 0)}, {}, 0},
      {"copy past the source end", "IJAB", {Copy(8, 4, 0)}, {}, 0},
      {"runs that stop short of the target", "ABCD", {Copy(0, 3, 0)}, {}, 0},
      {"runs that pass the target's end", "AB", {Copy(0, 3, 0)}, {}, 0},
      {"literal without chunk modes", "xy", {Literal(2, 0)}, {}, 0},
  };
  for (const Case& c : cases) {
    StepPlan plan;
    plan.params.tail_interval = c.interval;
    plan.params.chunk_size = 255;
    plan.runs = c.runs;
    plan.chunk_plain = c.modes;
    StepStreams streams;
    std::string error;
    // Every refusal must also leave a message in error.
    EXPECT_FALSE(EncodeStepPlan(source, Bytes(c.target), plan, &streams, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
}  // namespace trelvan
