#include "install/apply.h"

#include <cstdint>
#include <string>

#include "console/messages.h"
#include "console/path_string.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "container/embedded.h"
#include "container/entry.h"
#include "delta/checksum.h"
#include "delta/decoder.h"
#include "install/file_ops.h"
#include "install/install.h"
#include "platform/file.h"

namespace trelvan {
namespace {

// Source path + "\" + name. A path too long to be held is never cut: the
// silent probe takes it as a file that is not there (false), every other
// pass ends the run.
bool SourceTreePath(const std::string& name, bool quiet, std::string* path) {
  if (quiet && !JoinedPathFits(g_settings.source_path, name)) return false;
  *path = JoinPath(g_settings.source_path, name);
  return true;
}

// True when the file at path has the given size and range checksum; a file
// that does not open never matches. The size is compared first, so a file of
// the wrong size is not read.
bool FileMatches(const std::string& path, uint32_t size, SkipRange skip, uint32_t crc) {
  File file;
  if (!OpenFile(path, &file)) return false;
  const bool matches =
      FileSize(file) == size &&
      RangeChecksumMatches(&file, static_cast<int32_t>(skip.start),
                           static_cast<int32_t>(skip.length), crc);
  CloseFile(&file);
  return matches;
}

// The size step i's output must have: the next step's source size, or the
// finished file's size after the last step.
uint32_t ExpectedOutputSize(int i) {
  if (i + 1 < g_entry.header.step_count) return g_entry.steps[i + 1].record.source_size;
  return g_entry.header.new_size;
}

// Finds the starting step, the first whose source matches its record, and
// runs it and every later step. Each intermediate output is removed once the
// next step has read it. False, with nothing created, when no step's source
// matches; otherwise *result_path names the last step's output.
bool RunChain(bool quiet, std::string* result_path) {
  bool chain_started = false;
  std::string current_source;
  for (int i = 0; i < g_entry.header.step_count; ++i) {
    const StepRow& step = g_entry.steps[i];
    if (!chain_started) {
      current_source = g_settings.source_path;
      if (g_container.tree_mode && !SourceTreePath(step.name, quiet, &current_source)) continue;
    }
    if (!ApplyStep(step.record, step.stream_position, current_source, result_path,
                   !chain_started, !chain_started, ExpectedOutputSize(i), step.skip)) {
      continue;
    }
    if (chain_started) RemoveFile(current_source);
    chain_started = true;
    current_source = *result_path;
  }
  return chain_started;
}

// One patched-file entry; false when it is not applicable.
bool ApplyPatchedEntry(bool check_only, bool quiet) {
  if (!quiet) PrintMessage(check_only ? kCheckingFile : kPatchingFile);
  const EntryHeader& header = g_entry.header;

  std::string result_path;
  bool up_to_date = false;
  if (g_container.tree_mode && SourceTreePath(g_entry.member_name, quiet, &result_path)) {
    up_to_date = FileMatches(result_path, header.new_size, g_entry.skip, header.new_crc);
  }
  if (!up_to_date) {
    if (!RunChain(quiet, &result_path)) return false;
    if (!FileMatches(result_path, header.new_size, g_entry.skip, header.new_crc)) {
      if (!quiet) FatalMessage(kChecksumMismatch);
      RemoveFile(result_path);
      return false;
    }
  }
  if (!check_only) InstallEntry(result_path, up_to_date);
  if (!up_to_date) RemoveFile(result_path);
  return true;
}

// The end of a pass that handled every entry. The apply pass ends with its
// changes on disk: the new versions are durable already, and their names
// (and the backups' names) become durable here, before the run can report
// that it is done. Message 11 when that fails.
bool EndPass(bool check_only) {
  if (!check_only && !SyncDirectoryChanges()) FatalMessage(kCopyingTempFailed);
  return true;
}

}  // namespace

bool ApplyEntries(bool check_only, bool quiet) {
  SeekFile(&g_container.patch_file, g_container.first_entry_position);
  for (;;) {
    const uint8_t kind = ReadNextEntry();
    if (kind == kEndMarker) return EndPass(check_only);
    if (kind == kEmbeddedFileEntry) {
      if (!quiet) PrintMessage(check_only ? kSkippingEmbedded : kWritingEmbedded);
      ExtractEmbeddedFile(check_only);
    } else if (!ApplyPatchedEntry(check_only, quiet)) {
      return false;
    }
    if (!g_container.tree_mode) return EndPass(check_only);
  }
}

}  // namespace trelvan
