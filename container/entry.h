// The file entries of a container and the current entry.
#ifndef TRELVAN_CONTAINER_ENTRY_H_
#define TRELVAN_CONTAINER_ENTRY_H_

#include <array>
#include <cstdint>
#include <string>

#include "container/format.h"

namespace trelvan {

struct StepRow {
  std::string name;            // tree mode: the step's source, relative to the source path
  StepRecord record;
  SkipRange skip;
  uint32_t stream_position = 0;  // patch file position of the step's stream 0
};

// Refilled by every ReadNextEntry; only the fields of the kind last returned
// are meaningful.
struct CurrentEntry {
  EntryHeader header;
  SkipRange skip;
  std::string member_name;           // %m
  std::string target_path;           // kind 1
  std::string embedded_target_path;  // kind 2
  std::array<StepRow, kMaxSteps> steps;  // rows 0 .. step_count - 1
};

extern CurrentEntry g_entry;

// Reads the entry at the patch file's position and returns its kind (0 end
// marker, 1 patched file, 2 embedded file). Stream data is passed over by
// seeking. After kind 2 the caller must call ExtractEmbeddedFile before the
// next ReadNextEntry. Every failure is fatal (messages 0 and 35).
uint8_t ReadNextEntry();

}  // namespace trelvan

#endif  // TRELVAN_CONTAINER_ENTRY_H_
