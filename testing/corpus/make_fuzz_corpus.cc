// Writes the seed corpus of a fuzz target into a directory:
//
//   make_fuzz_corpus container|decoder|replay|maker|tree_run DIRECTORY
//
// small inputs of every shape the target's input can take, written in the
// layout its LLVMFuzzerTestOneInput reads.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "container/format.h"
#include "testing/container_writer.h"
#include "testing/step_encoder.h"

namespace trelvan {
namespace {

// All streams but the third are non-empty, and each step has a skip range. Its source size and CRC
// come from the argument, so steps with different sizes differ.
StepLayout Step(const std::string& name, uint32_t source_size) {
  StepLayout step{.name = name, .streams = {"\x01\x02", "\x80", "", "lit", "d"}};
  step.record.source_size = source_size;
  step.record.source_crc = 0x1234 + source_size;
  step.skip = {4, 2};
  return step;
}

// The same six layouts seed the container target: mixed tree entries, single-file form, leading
// bytes, kMaxSteps steps, an empty tree and a hand-set version.
std::vector<ContainerLayout> ContainerLayouts() {
  EntryLayout with_ranges = PatchedEntry("SUB\\PROG.EXE", {Step("OLD.EXE", 10), Step("", 20)});
  with_ranges.header.flags = kEntryHasSkipRanges;
  with_ranges.skip = {100, 8};
  EntryLayout single = PatchedEntry("", {Step("", 5)});
  std::vector<StepLayout> many;
  for (uint32_t s = 1; s <= kMaxSteps; ++s) many.push_back(Step("V" + std::to_string(s), s));
  return {
      {.info_text = std::string("Patch\0second line#%hidden", 26), .backup_directory = "BACKUP",
       .entries = {with_ranges, EmbeddedEntry("DOC\\README.TXT", "hello"),
                   PatchedEntry("PLAIN.DAT", {Step("", 3)})}},
      {.kind = 1, .info_text = "single", .entries = {single}},
      {.kind = 1, .entries = {with_ranges}, .before = std::string(300, 'M')},
      {.entries = {PatchedEntry("MANY.DAT", many)}},
      {.entries = {}},
      {.version = 191},
  };
}

// Each layout becomes one seed holding the whole file's bytes.
std::vector<std::string> ContainerSeeds() {
  std::vector<std::string> seeds;
  for (const ContainerLayout& layout : ContainerLayouts()) seeds.push_back(ContainerBytes(layout));
  return seeds;
}

// U16 and U32 below give StoreU16 and StoreU32 byte order as strings, so fuzz inputs use the
// container's integer layout.
std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string U16(uint16_t value) {
  uint8_t bytes[2];
  StoreU16(value, bytes);
  return std::string(bytes, bytes + 2);
}

std::string U32(uint32_t value) {
  uint8_t bytes[4];
  StoreU32(value, bytes);
  return std::string(bytes, bytes + 4);
}

// The decoder and replay targets' input: source length, expected output size, piece
// size, step record, source, streams.
std::string DecoderInput(const std::string& source, StepParameters parameters,
                         const std::vector<StepOperation>& operations, uint16_t piece_size) {
  // The operations run on the source first, and the size of their output becomes the expected size
  // stored in the input.
  Bytes output;
  ApplyOperations(Bytes(source.begin(), source.end()), parameters, operations, &output);
  const int32_t expected = static_cast<int32_t>(output.size());
  // The limit is computed from that size before encoding, so the encoded record carries it.
  parameters.output_size_limit =
      OutputSizeLimit(static_cast<int32_t>(source.size()), expected, parameters.sum_limit);
  const EncodedStep step = EncodeStep(parameters, operations);
  uint8_t record[kStepRecordSize];
  EncodeStepRecord(step.record, record);
  // The source length is stored in 16 bits, and the joined streams run to the end of the input.
  return U16(static_cast<uint16_t>(source.size())) + U32(static_cast<uint32_t>(expected)) +
         U16(piece_size) + std::string(record, record + kStepRecordSize) + source +
         Text(ConcatenateStreams(step));
}

// The decoder and replay targets share these seeds: plain copies and literals, tails every second
// operation, plain tails with a sum limit and chunks, copies from the output, and no operations at
// all.
std::vector<std::string> DecoderSeeds() {
  const std::string source = "The quick brown fox jumps over the lazy dog, twice over.";
  StepParameters tails{.tail_interval = 2, .tail_lengths = {3, 0, 7}};
  StepParameters plain{.tail_interval = 1, .tail_lengths = {4}, .plain_tails = true,
                       .sum_limit = true, .chunk_size = 3};
  const Bytes tail = {1, 2, 3, 4, 5, 6, 7};
  return {
      DecoderInput(source, {}, {Copy(4, 16), Literal({'c', 'a', 't'}), Copy(10, 20)}, 7),
      DecoderInput(source, tails, {Copy(0, 9, tail), Zero(), Copy(5, 12, tail)}, 5),
      DecoderInput(source, plain, {Literal(Bytes(10, 'x'), {true, false, true, false})}, 2),
      // Copies from the output, overlapping in whole pieces.
      DecoderInput("", {}, {Literal(Bytes(1000, 'z')), Copy(0, 2500)}, 300),
      DecoderInput(source, {}, {}, 1),
  };
}

// The maker target's input: options, length of the first string, the
// first string and the second.
std::string MakerInput(uint8_t options, const std::string& first, const std::string& second) {
  // The second string has no length of its own and takes whatever follows the first.
  return std::string(1, static_cast<char>(options)) + U16(static_cast<uint16_t>(first.size())) +
         first + second;
}

std::vector<std::string> MakerSeeds() {
  const std::string text = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do.";
  std::string repeated;
  // Twenty overlapping 20-byte windows of text give a 400-byte string full of repeats. Its second
  // version drops the first 100 bytes and adds "tail".
  for (int i = 0; i < 20; ++i) repeated += text.substr(static_cast<size_t>(i), 20);
  return {
      MakerInput(0, text, "Lorem ipsum dolor sit amet, CONSECTETUR adipiscing elit, sed do."),
      MakerInput(1, text, text.substr(20) + text.substr(0, 20)),
      MakerInput(0, "", text),
      MakerInput(1, text, ""),
      MakerInput(0, repeated, repeated.substr(100) + "tail"),
      MakerInput(0, std::string(300, '\0'), std::string(150, '\0') + "x" + std::string(150, '\0')),
  };
}

// The tree target's input, as FuzzedDataProvider reads it: contents are
// strings from the front (each ended by a backslash and another byte), the
// switches and each file's shape are single bytes from the back.
struct TreeFile {
  // Bits 3 and 4 together hold one of four target states. For example, kOlder | kNewer |
  // kTargetMissing is 1 | 2 | 24 = 27.
  uint8_t shape;  // bit 0: in the older tree; 1: in the newer; 2: unchanged; 3-4: the target's
  std::vector<std::string> contents;  // older, then newer, as the shape asks
};

std::string TreeInput(bool test_mode, bool small_raw, const std::vector<TreeFile>& files) {
  std::string front, back;
  for (const TreeFile& file : files) {
    // A backslash followed by a newline ends each string. The contents used below hold no
    // backslash, so each one comes back whole.
    for (const std::string& content : file.contents) front += content + "\\\n";
    // Shapes are added at the front, so reading back from the end meets the first file's shape
    // first.
    back.insert(back.begin(), static_cast<char>(file.shape));
  }
  // Reading from the end, test_mode comes first, then small_raw, then the shapes in file order.
  back += std::string(1, static_cast<char>(small_raw)) + std::string(1, static_cast<char>(test_mode));
  return front + back;
}

std::vector<std::string> TreeSeeds() {
  constexpr uint8_t kOlder = 1, kNewer = 2, kUnchanged = 4;
  // These are the target values 1, 2 and 3 placed in bits 3 and 4.
  constexpr uint8_t kTargetNewer = 1 << 3, kTargetOther = 2 << 3, kTargetMissing = 3 << 3;
  const std::string a = "first version of a file in the tree";
  const std::string b = "second version of a file in the tree";
  // The number of contents for each file follows its older and newer bits: two for both, one for
  // either.
  return {
      TreeInput(false, false, {{kOlder | kNewer, {a, b}}, {kNewer, {b}}, {kOlder | kNewer | kUnchanged, {a}}}),
      TreeInput(true, false, {{kOlder | kNewer, {a, b}}, {kOlder, {a}}}),
      TreeInput(false, true, {{kOlder | kNewer | kTargetNewer, {a, b}}, {kOlder | kNewer, {b, a}}}),
      TreeInput(false, false, {{kOlder | kNewer | kTargetOther, {a, b}}, {kNewer, {a}}}),
      TreeInput(false, false, {{kOlder | kNewer | kTargetMissing, {a, b}}, {kNewer | kTargetNewer, {b}}}),
  };
}

}  // namespace
}  // namespace trelvan

int main(int argc, char** argv) {
  using namespace trelvan;
  // The decoder and replay targets read the same input layout, so they map to one seed function.
  const std::map<std::string, std::vector<std::string> (*)()> targets = {
      {"container", ContainerSeeds}, {"decoder", DecoderSeeds}, {"replay", DecoderSeeds},
      {"maker", MakerSeeds},         {"tree_run", TreeSeeds}};
  // A missing or unknown target name exits with code 2.
  if (argc != 3 || !targets.count(argv[1])) {
    std::fprintf(stderr, "usage: %s container|decoder|replay|maker|tree_run DIRECTORY\n", argv[0]);
    return 2;
  }
  int number = 0;
  for (const std::string& seed : targets.at(argv[1])()) {
    // Seeds are numbered from 1 in list order, and the std::string output writes zero bytes as
    // well.
    std::ofstream file(std::string(argv[2]) + "/seed" + std::to_string(++number), std::ios::binary);
    file << seed;
    // A file that failed to open also fails the flush, so either failure exits with code 1.
    if (!file.flush()) return 1;
  }
  return 0;
}
