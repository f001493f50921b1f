// Patch containers written byte for byte from a plain description, for the
// tests, the benchmarks and the fuzz corpus. By default the writer fills in
// every length, count and the trailer, so that the container is well formed;
// each of them can also be set by hand to a value the program must refuse.
//
//   ContainerLayout layout{.info_text = "Hello",
//                      .backup_directory = "BACKUP",
//                      .entries = {EmbeddedEntry("README.TXT", "text"),
//                                  PatchedEntry("SUB\\PROG.EXE", {step})}};
//   WriteContainer(dir.Host("PATCH.RTP"), layout);
#ifndef TRELVAN_TESTING_CONTAINER_WRITER_H_
#define TRELVAN_TESTING_CONTAINER_WRITER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/format.h"

namespace trelvan {

struct StepLayout {
  std::string name;  // tree mode only; empty stands for the member name
  StepRecord record;  // stream lengths are filled in from streams
  SkipRange skip;     // written when the entry has skip ranges
  std::array<std::string, kStreamCount> streams;
  bool keep_stream_lengths = false;  // write record.stream_length as given
};

struct EntryLayout {
  // Tree mode: written as the entry's kind byte. A kind other than 1 and 2
  // writes the kind byte alone.
  uint8_t kind = kPatchedFileEntry;
  std::string member_name;  // tree mode only
  // Patched file. header.step_count is filled in from steps; skip ranges are
  // written when header.flags has kEntryHasSkipRanges.
  EntryHeader header;
  bool keep_step_count = false;
  SkipRange skip;
  std::vector<StepLayout> steps;
  // Embedded file. embedded.data_length is filled in from data.
  EmbeddedHeader embedded;
  bool keep_data_length = false;
  std::string data;
};

EntryLayout PatchedEntry(const std::string& member_name, std::vector<StepLayout> steps = {});
EntryLayout EmbeddedEntry(const std::string& member_name, const std::string& data);
EntryLayout RawKindEntry(uint8_t kind);

struct ContainerLayout {
  uint8_t kind = kTreeModeKind;  // header kind: 2 tree mode, any other single-file
  std::string info_text;
  std::string backup_directory;
  // Tree mode: any number, then the end marker. Single-file mode: one
  // patched-file entry, written without kind byte and names.
  std::vector<EntryLayout> entries;
  bool end_marker = true;  // tree mode only
  std::string before;      // bytes in the file before the container

  // Deliberate faults; the defaults give a well-formed container.
  uint32_t header_magic = kContainerMagic;
  uint32_t trailer_magic = kContainerMagic;
  uint32_t version = kFormatVersion;
  uint8_t reserved = 0;
  std::string header_block;                   // up to 64 bytes, zeros after it
  std::optional<uint16_t> info_length;        // default: size of info_text
  std::optional<uint32_t> container_length;   // default: the real length
  // Keeps only this many bytes of the container in front of its trailer
  // (header, info text, names, entries); the trailer follows what is kept
  // and counts it, so the container is still found.
  std::optional<size_t> cut_body_at;
  // Keeps only this many bytes of the whole file, trailer or not.
  std::optional<size_t> cut_file_at;
};

// Where a field of the container ends, counted from the first byte of the
// patch header. Labels read like "entry 1 step 2 record" or "trailer".
struct ContainerField {
  std::string label;
  size_t end;
};

struct ContainerImage {
  std::string bytes;            // the whole file
  size_t container_offset = 0;  // file position of the patch header
  std::vector<ContainerField> fields;  // in file order, up to the trailer
};

ContainerImage BuildContainer(const ContainerLayout& layout);
std::string ContainerBytes(const ContainerLayout& layout);

// Writes the container to a host path; throws when it cannot.
void WriteContainer(const std::string& host_path, const ContainerLayout& layout);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_CONTAINER_WRITER_H_
