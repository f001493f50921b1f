#include "install/apply.h"

#include <cstdint>
#include <string>
#include <utility>

#include "console/messages.h"
#include "console/path_string.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "container/entry.h"
#include "delta/checksum.h"
#include "delta/decoder.h"
#include "delta/proof.h"
#include "install/checked_results.h"
#include "install/embedded.h"
#include "install/file_ops.h"
#include "install/install.h"
#include "install/room.h"
#include "platform/file.h"
#include "platform/sync_ahead.h"

namespace trelvan {
namespace {

// Threads that make kept new versions durable ahead of their installation;
// they wait for the disk, not for a processor.
constexpr int kSyncWorkers = 8;

// Source path + "\" + name. A path too long to be held is never cut: the
// silent probe takes it as a file that is not there (false), every other
// pass ends the run.
bool SourceTreePath(const std::string& name, bool quiet, std::string* path) {
  if (quiet && !JoinedPathFits(g_settings.source_path, name)) return false;
  *path = JoinPath(g_settings.source_path, name);
  return true;
}

// True when the file at path is the version of the given size and range
// checksum; a file that does not open never matches.
bool IsVersion(const std::string& path, uint32_t size, SkipRange skip, uint32_t crc) {
  File file;
  if (!OpenFile(path, &file)) return false;
  const bool matches = FileIsVersion(&file, size, skip, crc);
  CloseFile(&file);
  return matches;
}

// The path of step i's source when the chain starts there; false when the
// path cannot be held (only the silent probe asks for that).
bool StartingSourcePath(int i, bool quiet, std::string* path) {
  *path = g_settings.source_path;
  return !g_container.tree_mode || SourceTreePath(g_entry.steps[i].name, quiet, path);
}

// A file of the source tree held open for more than one look, with what
// has been read of it: the member itself, for the up-to-date test, and the
// starting step's source, for its proof and its decoding.
struct SourceAtPath {
  std::string path;
  OpenSource source;
};

// Where the chain of the current entry starts, found as RunChain finds it:
// the first step whose source opens and is the version its record describes.
// False when there is none. A source at the path of open is read through it,
// and the starting step's source is left open in it.
bool FindStartingStep(bool quiet, SourceAtPath* open, ResultOrigin* origin) {
  for (int i = 0; i < g_entry.header.step_count; ++i) {
    const StepRow& step = g_entry.steps[i];
    if (!StartingSourcePath(i, quiet, &origin->source_path)) continue;
    OpenSource own;
    const bool shared = IsOpen(open->source.file) && origin->source_path == open->path;
    OpenSource* source = shared ? &open->source : &own;
    if (!shared && !OpenFile(origin->source_path, &source->file)) continue;
    const bool starts = SourceIsVersion(ViewOf(source), step.record.source_size, step.skip,
                                        step.record.source_crc) &&
                        IdentityOf(source->file, &origin->source);
    if (starts && !shared) {
      CloseOpenSource(&open->source);
      MoveOpenSource(&own, &open->source);
      open->path = origin->source_path;
    }
    CloseOpenSource(&own);
    if (starts) {
      origin->starting_step = i;
      return true;
    }
  }
  return false;
}

// The size step i's output must have: the next step's source size, or the
// finished file's size after the last step.
uint32_t ExpectedOutputSize(int i) {
  if (i + 1 < g_entry.header.step_count) return g_entry.steps[i + 1].record.source_size;
  return g_entry.header.new_size;
}

// Where the last step of a chain writes the entry's new version: a
// temporary file; an unnamed file beside the target where the host allows,
// for a result to be installed; or an unnamed file in the temp directory
// where the host allows, for a result that is checked and then dropped.
enum class ResultPlace { kTempFile, kBesideTarget, kDroppedInTemp };

// The unnamed file in the temp directory that the last dropped result was
// written to: the next one is written to it again, which costs less than a
// new file each time. Closed at the end of the pass.
File g_spare_result;

// Deletes a result file, or closes an unnamed one, which leaves nothing;
// an unnamed one in the temp directory is kept as the spare.
void DropResult(ResultPlace place, ResultFile* result) {
  if (!result->path.empty()) {
    RemoveFile(result->path);
  } else if (place == ResultPlace::kDroppedInTemp) {
    CloseFile(&g_spare_result);
    g_spare_result = std::move(result->file);
    result->file = File();
  } else {
    CloseFile(&result->file);
  }
}

// Finds the starting step, the first whose source matches its record, and
// runs it and every later step. Each intermediate output is removed once the
// next step has read it. False, with nothing created, when no step's source
// matches; otherwise *result holds the last step's output, and
// *result_checksum the checksum of what the last step wrote, at place
// (see ApplyStep), and *starting_step the step the chain started at. A
// source at the path of open is read through it, which is closed
// afterwards.
bool RunChain(bool quiet, ResultPlace place, SourceAtPath* open, ResultFile* result,
              RunningChecksum* result_checksum, int* starting_step) {
  bool chain_started = false;
  std::string current_source;
  for (int i = 0; i < g_entry.header.step_count; ++i) {
    const StepRow& step = g_entry.steps[i];
    if (!chain_started && !StartingSourcePath(i, quiet, &current_source)) continue;
    const bool last = i + 1 == g_entry.header.step_count;
    if (last) {
      *result_checksum = StartRunningChecksum(static_cast<int32_t>(g_entry.skip.start),
                                              static_cast<int32_t>(g_entry.skip.length));
    }
    File* unnamed_output = last && place != ResultPlace::kTempFile ? &result->file : nullptr;
    const UnnamedPlace unnamed_place = place == ResultPlace::kDroppedInTemp
                                           ? UnnamedPlace::kTempDirectory
                                           : UnnamedPlace::kBesideTarget;
    OpenSource* opened =
        !chain_started && current_source == open->path ? &open->source : nullptr;
    if (!ApplyStep(step.record, step.stream_position, current_source, &result->path,
                   !chain_started, !chain_started, ExpectedOutputSize(i), step.skip,
                   last ? result_checksum : nullptr, g_entry.target_path, unnamed_output,
                   unnamed_place, opened)) {
      continue;
    }
    if (chain_started) RemoveFile(current_source);
    if (!chain_started) *starting_step = i;
    chain_started = true;
    current_source = result->path;
  }
  CloseOpenSource(&open->source);
  return chain_started;
}

// True when the source of step i, where a chain starts, is still the
// version its record describes.
bool StartingSourceStillProves(int i) {
  std::string path;
  const StepRow& step = g_entry.steps[i];
  return StartingSourcePath(i, false, &path) &&
         IsVersion(path, step.record.source_size, step.skip, step.record.source_crc);
}

// Runs the chain of the current entry and verifies its result; false when
// the entry is not applicable (no step's source matches, or a quiet pass
// meets a result that fails verification, which is then removed). A result
// that fails verification because another program changed its source
// while the chain ran (the starting step's source is no longer its
// version) makes the entry not applicable in every pass: what the patch
// met is not a version it knows. A source at the path of open is read
// through it, which is closed afterwards.
bool BuildResult(bool quiet, ResultPlace place, SourceAtPath* open, ResultFile* result) {
  const EntryHeader& header = g_entry.header;
  RunningChecksum written;
  int starting_step = 0;
  if (place == ResultPlace::kDroppedInTemp) std::swap(result->file, g_spare_result);
  if (!RunChain(quiet, place, open, result, &written, &starting_step)) {
    if (place == ResultPlace::kDroppedInTemp) std::swap(result->file, g_spare_result);
    return false;
  }
  bool verified;
  if (!RunningChecksumMatches(written, header.new_size, header.new_crc, &verified)) {
    // A skip range the running checksum cannot follow: the file is read back.
    verified = result->path.empty()
                   ? FileIsVersion(&result->file, header.new_size, g_entry.skip, header.new_crc)
                   : IsVersion(result->path, header.new_size, g_entry.skip, header.new_crc);
  }
  if (!verified) {
    if (!quiet && StartingSourceStillProves(starting_step)) FatalMessage(kChecksumMismatch);
    DropResult(place, result);
    return false;
  }
  return true;
}

// For a check, once the entry's new version is known: true when the apply
// pass can put it in place. The target must be a file, or missing (message
// 11 otherwise), and the backup slot of an old version that the apply pass
// will keep must be usable. Plans the room of the old version's backup and
// of the new version, unless that already takes its room beside the
// target. Unless quiet a refusal ends the run; quiet, it returns false.
// opened: a path that this entry has just opened (the member), or empty; a
// target there is known to open.
bool TargetCanTakeNewVersion(bool quiet, bool up_to_date, bool written_beside,
                             const std::string& opened) {
  const std::string& target = g_entry.target_path;
  const EntryKind kind = KindOfEntry(target);
  if (kind == EntryKind::kOther) {
    if (quiet) return false;
    FatalMessage(kCopyingTempFailed);
  }
  const bool exists = kind == EntryKind::kFile && (target == opened || FileExists(target));
  if (g_container.tree_mode && !up_to_date && exists) {
    if (!BackupSlotUsable(target, quiet)) return false;
    PlanOldVersionKept(target, BackupSlotPath());
  }
  if ((!up_to_date || !exists) && !written_beside) {
    PlanFileWrite(target, g_entry.header.new_size);
  }
  return true;
}

// Where the entry's new version is built: beside its target for the apply
// pass, or for a check that may keep one more result open there; in the
// temp directory without a name for a check whose results are not kept.
ResultPlace ResultPlaceFor(bool check_only, bool found) {
  if (check_only && !CheckedResultsKept()) return ResultPlace::kDroppedInTemp;
  if (found && (!check_only || MayKeepResultBeside())) return ResultPlace::kBesideTarget;
  return ResultPlace::kTempFile;
}

// True when the current entry's target, or a file of the source tree that it
// reads (its member or a step's source), is the target of a replacement
// that waits: that must be made first.
bool ReadsWaitingTarget() {
  if (ReplacementWaitsFor(g_entry.target_path)) return true;
  if (!g_container.tree_mode) return false;
  std::string path;
  if (SourceTreePath(g_entry.member_name, true, &path) && ReplacementWaitsFor(path)) return true;
  for (int i = 0; i < g_entry.header.step_count; ++i) {
    if (SourceTreePath(g_entry.steps[i].name, true, &path) && ReplacementWaitsFor(path)) {
      return true;
    }
  }
  return false;
}

// One patched-file entry, the entry_index-th of the pass; false when it is
// not applicable. A check keeps its result for the apply pass when it can,
// written beside its target where the host allows; the apply pass installs
// a kept result whose chain would start from the same source, unchanged,
// instead of building it again.
bool ApplyPatchedEntry(bool check_only, bool quiet, int entry_index) {
  if (!quiet) PrintMessage(check_only ? kCheckingFile : kPatchingFile);
  const EntryHeader& header = g_entry.header;

  if (!check_only && ReadsWaitingTarget()) SwapWaitingVersions();
  ResultFile result;
  bool up_to_date = false;
  SourceAtPath member;
  if (g_container.tree_mode && SourceTreePath(g_entry.member_name, quiet, &result.path) &&
      OpenFile(result.path, &member.source.file)) {
    member.path = result.path;
    up_to_date =
        SourceIsVersion(ViewOf(&member.source), header.new_size, g_entry.skip, header.new_crc);
    if (up_to_date) CloseOpenSource(&member.source);
  }
  ResultOrigin origin;
  origin.entry_index = entry_index;
  bool found = false;
  bool built_beside = false;
  bool built = false;
  ResultPlace place = ResultPlace::kTempFile;
  if (!up_to_date) {
    // A check whose results are dropped looks for no starting step first:
    // its chain finds it as it runs, and proves each source while it
    // decodes it where that pays.
    const bool dropped = check_only && !CheckedResultsKept();
    found = !dropped && FindStartingStep(quiet, &member, &origin);
    if (check_only || !found || !TakeCheckedResult(origin, &result)) {
      // What the apply pass builds again can fail: the replacements that
      // wait are made before.
      if (!check_only) SwapWaitingVersions();
      place = ResultPlaceFor(check_only, found);
      if (!BuildResult(quiet, place, &member, &result)) return false;
      built = true;
      built_beside = place == ResultPlace::kBesideTarget && result.path.empty();
      if (built_beside) StampUnnamedVersion(&result.file);
    }
    CloseOpenSource(&member.source);
  }
  if (check_only) {
    const bool can_install = TargetCanTakeNewVersion(quiet, up_to_date, built_beside, member.path);
    const bool kept = can_install && built && found && KeepCheckedResult(origin, &result);
    if (built && !kept) {
      PlanRebuiltResult(header.new_size);
      DropResult(place, &result);
    }
    return can_install;
  }
  if (!up_to_date && result.path.empty()) {
    InstallUnnamedVersion(&result.file);
    return true;
  }
  SwapWaitingVersions();
  InstallEntry(result.path, up_to_date);
  if (!up_to_date) RemoveFile(result.path);
  return true;
}

// The end of a pass that handled every entry. The apply pass ends with its
// changes on disk: the new versions are durable already, and their names
// (and the backups' names) become durable here, before the run can report
// that it is done. Message 11 when that fails.
bool EndPass(bool check_only) {
  if (check_only) return true;
  SwapWaitingVersions();
  if (!SyncDirectoryChanges()) FatalMessage(kCopyingTempFailed);
  return true;
}

bool PassOverEntries(bool check_only, bool quiet) {
  SeekFile(&g_container.patch_file, g_container.first_entry_position);
  for (int entry_index = 0;; ++entry_index) {
    const uint8_t kind = ReadNextEntry();
    if (kind == kEndMarker) return EndPass(check_only);
    if (kind == kEmbeddedFileEntry) {
      if (!quiet) PrintMessage(check_only ? kSkippingEmbedded : kWritingEmbedded);
      if (!check_only) {
        SwapWaitingVersions();
        ExtractEmbeddedFile();
      } else if (!CheckEmbeddedFile(quiet)) {
        return false;
      }
    } else if (!ApplyPatchedEntry(check_only, quiet, entry_index)) {
      return false;
    }
    if (!g_container.tree_mode) return EndPass(check_only);
  }
}

}  // namespace

bool ApplyEntries(bool check_only, bool quiet) {
  if (check_only) {
    DiscardCheckedResults();
    StartRoomPlan();
    ForgetBackupDirectory();
  } else if (!RoomForPlannedWrites()) {
    // The disks cannot hold the new versions: stop before the first change.
    FatalMessage(kCopyingTempFailed);
  } else {
    ForgetLeftNames();
    // While one new version is put in place, those that follow are made
    // durable: their syncs overlap.
    StartSyncAhead(ResultsKeptBeside(), kSyncWorkers);
  }
  const bool applies = PassOverEntries(check_only, quiet);
  if (!check_only) SwapWaitingVersions();
  CloseFile(&g_spare_result);
  if (!check_only || !applies) DiscardCheckedResults();
  return applies;
}

}  // namespace trelvan
