#include "container/entry.h"

#include "console/name_rules.h"
#include "console/messages.h"
#include "console/path_string.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "delta/block_io.h"

namespace trelvan {

CurrentEntry g_entry;

namespace {

// Every read of an entry either succeeds or the patch is corrupt.
void ReadOrCorrupt(void* data, int32_t count) {
  if (!ReadBlock(&g_container.patch_file, data, count)) FatalMessage(kPatchCorrupted);
}

void ReadNameOrCorrupt(std::string* name) {
  if (!ReadPrefixedString(&g_container.patch_file, name)) FatalMessage(kPatchCorrupted);
}

void ReadSkipRange(SkipRange* range) {
  uint8_t bytes[kSkipRangeSize];
  ReadOrCorrupt(bytes, kSkipRangeSize);
  DecodeSkipRange(bytes, range);
}

// A name that is joined to a directory of the user's: levels this host can
// hold and none the run gives its own files (message 35), and it must stay
// below that directory (message 0).
void RequireTreeName(const std::string& name) {
  RequireHostName(name);
  if (!IsTreeRelative(name)) FatalMessage(kPatchCorrupted);
}

// A member name: a tree name that does not lie inside the backup directory,
// where the run keeps the old versions it replaces (message 0).
void RequireMemberName(const std::string& name) {
  RequireTreeName(name);
  if (LiesInside(name, g_container.backup_directory)) FatalMessage(kPatchCorrupted);
}

// One step: its name, record and skip range; its streams are passed over.
// Lengths are taken as unsigned, so the walk only ever moves forward.
void ReadStep(bool has_skip_ranges, StepRow* row) {
  if (g_container.tree_mode) {
    ReadNameOrCorrupt(&row->name);
    if (row->name.empty()) row->name = g_entry.member_name;
    RequireTreeName(row->name);
  }
  uint8_t record[kStepRecordSize];
  ReadOrCorrupt(record, kStepRecordSize);
  DecodeStepRecord(record, &row->record);
  row->skip = SkipRange();
  if (has_skip_ranges) ReadSkipRange(&row->skip);
  int64_t position = FilePosition(g_container.patch_file);
  row->stream_position = static_cast<uint32_t>(position);
  for (uint32_t length : row->record.stream_length) position += length;
  SeekFile(&g_container.patch_file, position);
}

void ReadPatchedFileEntry() {
  g_entry.target_path = g_settings.destination_path;
  uint8_t header[kEntryHeaderSize];
  ReadOrCorrupt(header, kEntryHeaderSize);
  DecodeEntryHeader(header, &g_entry.header);
  if (g_entry.header.step_count > kMaxSteps) FatalMessage(kPatchCorrupted);
  bool has_skip_ranges = (g_entry.header.flags & kEntryHasSkipRanges) != 0;
  g_entry.skip = SkipRange();
  if (has_skip_ranges) ReadSkipRange(&g_entry.skip);
  if (g_container.tree_mode) {
    ReadNameOrCorrupt(&g_entry.member_name);
    RequireMemberName(g_entry.member_name);
    g_entry.target_path = JoinPath(g_settings.destination_path, g_entry.member_name);
  } else {
    g_entry.member_name = g_settings.source_path;
  }
  for (int s = 0; s < g_entry.header.step_count; ++s) {
    ReadStep(has_skip_ranges, &g_entry.steps[static_cast<size_t>(s)]);
  }
}

void ReadEmbeddedFileEntry() {
  ReadNameOrCorrupt(&g_entry.member_name);
  RequireMemberName(g_entry.member_name);
  g_entry.embedded_target_path = JoinPath(g_settings.destination_path, g_entry.member_name);
}

}  // namespace

uint8_t ReadNextEntry() {
  uint8_t kind = kPatchedFileEntry;
  if (g_container.tree_mode) ReadOrCorrupt(&kind, 1);
  switch (kind) {
    case kPatchedFileEntry: ReadPatchedFileEntry(); break;
    case kEmbeddedFileEntry: ReadEmbeddedFileEntry(); break;
    case kEndMarker: break;
    default: FatalMessage(kPatchCorrupted);
  }
  return kind;
}

}  // namespace trelvan
