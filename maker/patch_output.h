// Writing a container: first into a temporary file beside the patch, which
// becomes the patch by rename once it is complete, so that a failed run
// leaves no patch, not even a partial one. Standard output, a pipe or a
// device is written through instead (see FindPatchDestination).
#ifndef TRELVAN_MAKER_PATCH_OUTPUT_H_
#define TRELVAN_MAKER_PATCH_OUTPUT_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "container/format.h"
#include "maker/step_encoder.h"

namespace trelvan {

struct PatchOutput {
  std::FILE* file = nullptr;
  std::string temporary_path;
  std::string final_path;     // the name the user gave, for messages
  std::string file_path;      // the file the temporary one becomes; empty when written through
  bool standard_output = false;
  int64_t written = 0;          // bytes in the file so far
  int64_t container_start = 0;  // where the patch header begins
  bool failed = false;          // a write failed
};

// One step of a patched-file entry as it is stored.
struct StoredStep {
  std::string name;  // tree mode: the source's name, empty for the member name
  StepRecord record;
  StepStreams streams;
};

struct StoredEntry {
  std::string member;  // tree mode only
  EntryHeader header;
  SkipRange skip;      // stored with every step's skip range when length > 0
  std::vector<SkipRange> step_skips;
  std::vector<StoredStep> steps;
};

// Creates the temporary file in the patch's directory, or opens the output
// written through. False, with *error set, when neither can be done.
bool OpenPatchOutput(const std::string& final_path, PatchOutput* output, std::string* error);

void PutBytes(PatchOutput* output, const void* bytes, size_t count);

// Copies a file's bytes in front of the container (a self-applying patch
// begins with the applier).
bool PutFileBytes(PatchOutput* output, const std::string& path, std::string* error);

// Marks the current position as the start of the container and writes the
// patch header, the info text and the backup directory name.
void PutContainerStart(PatchOutput* output, bool tree_mode, const std::vector<uint8_t>& info,
                       const std::string& backup_name);

// Stored size of a patched-file entry.
int64_t StoredEntrySize(bool tree_mode, const StoredEntry& entry);

void PutPatchedEntry(PatchOutput* output, bool tree_mode, const StoredEntry& entry);
// data may be the bytes of a mapped input.
void PutEmbeddedEntry(PatchOutput* output, const std::string& member, const EmbeddedHeader& header,
                      std::span<const uint8_t> data);
void PutEndMarker(PatchOutput* output);

// Writes the trailer, closes the file and renames it to the patch name
// (executable when asked); an output written through is flushed and
// closed. On failure the temporary file is removed.
bool FinishPatchOutput(PatchOutput* output, bool executable, std::string* error);

// Closes and removes the temporary file; no patch is written (an output
// written through keeps what it has received).
void AbandonPatchOutput(PatchOutput* output);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_PATCH_OUTPUT_H_
