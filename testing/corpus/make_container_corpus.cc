// Writes the seed corpus of the container fuzz target into the directory
// named by its one argument: small containers of every shape that the
// walk meets.
#include <cstdio>
#include <string>
#include <vector>

#include "testing/container_writer.h"

namespace trelvan {
namespace {

// All streams but the third are non-empty, and each step has a skip range. Its source size and CRC
// both come from the argument, so steps built with different sizes differ.
StepLayout Step(const std::string& name, uint32_t source_size) {
  StepLayout step{.name = name, .streams = {"\x01\x02", "\x80", "", "lit", "d"}};
  step.record.source_size = source_size;
  step.record.source_crc = 0x1234 + source_size;
  step.skip = {4, 2};
  return step;
}

std::vector<ContainerLayout> Seeds() {
  EntryLayout with_ranges = PatchedEntry("SUB\\PROG.EXE", {Step("OLD.EXE", 10), Step("", 20)});
  with_ranges.header.flags = kEntryHasSkipRanges;
  with_ranges.skip = {100, 8};
  EntryLayout single = PatchedEntry("", {Step("", 5)});
  std::vector<StepLayout> many;
  for (uint32_t s = 1; s <= kMaxSteps; ++s) many.push_back(Step("V" + std::to_string(s), s));
  // The seeds, in order: a tree with a ranged two-step entry, an embedded file and a plain entry;
  // a single-file container; the ranged entry behind 300 leading bytes; one entry with kMaxSteps
  // steps; an empty tree; and a hand-set version. The explicit length keeps the info text's zero
  // bytes instead of stopping at the first.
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

}  // namespace
}  // namespace trelvan

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  int number = 0;
  for (const trelvan::ContainerLayout& layout : trelvan::Seeds()) {
    // Files are named seed1, seed2 and so on in list order. If one cannot be written, the
    // exception from WriteContainer ends the program.
    std::string path = std::string(argv[1]) + "/seed" + std::to_string(++number);
    trelvan::WriteContainer(path, layout);
  }
  return 0;
}
