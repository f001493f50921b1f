#include "install/install.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "console/messages.h"
#include "console/path_string.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "container/entry.h"
#include "delta/block_io.h"
#include "delta/checksum.h"
#include "install/file_ops.h"
#include "platform/file.h"
#include "platform/scratch.h"
#include "platform/sync_ahead.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

// The copy's buffer; its size changes no result.
constexpr int32_t kCopyPieceSize = 128 * 1024;

// A new version written beside its target, complete and durable but
// without a name until it takes the target's place.
struct NewVersion {
  File file;
  std::string name;  // the free name beside the target it is given then
};

// True when the bytes seen are the entry's newest version. A skip range
// that a running checksum cannot follow is checked on the copy itself,
// through its own handle.
bool CopyIsNewVersion(const RunningChecksum& seen, File* copy) {
  const EntryHeader& header = g_entry.header;
  bool matches;
  if (RunningChecksumMatches(seen, header.new_size, header.new_crc, &matches)) return matches;
  return FileSize(*copy) == header.new_size &&
         RangeChecksumMatches(copy, static_cast<int32_t>(g_entry.skip.start),
                              static_cast<int32_t>(g_entry.skip.length), header.new_crc);
}

// Copies from into a new file beside to, with the permissions of from,
// stamps it with the entry's date and time and makes it durable. The bytes
// are checked again as they are copied, so that what takes the target's
// place is exactly the version that was verified, whatever happened to the
// file at from meanwhile. Message 10 when from does not open, 11 when the
// copy cannot be made in full, 12 when it is not the entry's new version.
void WriteBeside(const std::string& from, const std::string& to, NewVersion* version) {
  File source;
  if (!OpenFile(from, &source)) FatalMessage(kOpeningTempFailed);
  MakeParentDirs(to);
  version->name = FreeNameBeside(to);
  File* copy = &version->file;
  if (!CreatePendingFile(version->name, copy)) FatalMessage(kCopyingTempFailed);
  CopyPermissions(source, copy);
  RunningChecksum seen = StartRunningChecksum(static_cast<int32_t>(g_entry.skip.start),
                                              static_cast<int32_t>(g_entry.skip.length));
  std::vector<uint8_t> buffer(kCopyPieceSize);
  for (int64_t remaining = FileSize(source); remaining > 0;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(remaining, kCopyPieceSize));
    if (!ReadBlock(&source, buffer.data(), piece) || !WriteBlock(copy, buffer.data(), piece)) {
      FatalMessage(kCopyingTempFailed);
    }
    AddToRunningChecksum(&seen, buffer.data(), piece);
    remaining -= piece;
  }
  CloseFile(&source);
  if (!CopyIsNewVersion(seen, copy)) FatalMessage(kChecksumMismatch);
  SetFileStamp(copy, DosStamp(g_entry.header.file_date, g_entry.header.file_time));
  if (!SyncFile(copy)) FatalMessage(kCopyingTempFailed);
}

// Gives the new version its name and then the target's, in place of an
// existing target when replace is set. Message 11 when it cannot; the
// target is then as it was.
void PutInPlace(NewVersion* version, const std::string& target, bool replace) {
  if (!NamePendingFile(&version->file, version->name) || !CloseFile(&version->file)) {
    FatalMessage(kCopyingTempFailed);
  }
  const bool placed = replace ? ReplaceFileEvenReadOnly(version->name, target)
                              : RenameFile(version->name, target);
  if (!placed) FatalMessage(kCopyingTempFailed);
}

// With the breaks held, the target's old version goes into its backup slot
// and the new version, complete and durable, takes the target's name.
void ReplaceKeepingOldVersion(NewVersion* version, const std::string& target,
                              const std::string& backup) {
  HoldBreaks();
  KeepOldVersion(target, backup);
  PutInPlace(version, target, true);
  ReleaseBreaks();
}

// Tree mode, an existing target that is not up to date. The new version is
// complete and durable before anything moves; then, without a break between
// them, the old version goes into the backup slot and the new one takes the
// target's name in one step. So the target is never missing: it holds its
// old version until it holds its new one, and from then on the backup slot
// holds the old one. Message 34 when the old version cannot be put into the
// backup slot, 11 when the new one cannot take the target's place; the
// target is then as it was.
void ReplaceWithBackup(const std::string& result_path, const std::string& target) {
  const std::string backup = BackupSlot(target);
  NewVersion version;
  WriteBeside(result_path, target, &version);
  ReplaceKeepingOldVersion(&version, target, backup);
}

// Single-file mode: the old target, read-only or not, gives way to the new
// version in one step, once that is complete. Message 11 when it cannot.
void ReplaceTarget(const std::string& from, const std::string& to) {
  NewVersion version;
  WriteBeside(from, to, &version);
  PutInPlace(&version, to, true);
}

}  // namespace

std::string BackupSlotPath() {
  return JoinPath(JoinPath(g_settings.destination_path, g_container.backup_directory),
                  g_entry.member_name);
}

namespace {

// The backup directory of the destination as a check found it, looked up
// once per pass: each lookup of a missing name reads its directory.
struct BackupDirectoryState {
  std::string path;
  bool exists = false;
  bool can_be_made = false;  // no file stands where it or its parents belong
};

BackupDirectoryState g_backup_directory;

const BackupDirectoryState& BackupDirectoryAt(const std::string& path, size_t known_directory) {
  if (g_backup_directory.path != path) {
    g_backup_directory.path = path;
    g_backup_directory.exists = PathExists(path);
    g_backup_directory.can_be_made = DirectoriesCanBeMade(path + "\\", known_directory);
  }
  return g_backup_directory;
}

}  // namespace

void ForgetBackupDirectory() { g_backup_directory = BackupDirectoryState(); }

bool BackupSlotUsable(const std::string& target, bool quiet) {
  const std::string& destination = g_settings.destination_path;
  const std::string& directory = g_container.backup_directory;
  if (!JoinedPathFits(destination, directory) ||
      !JoinedPathFits(JoinPath(destination, directory), g_entry.member_name)) {
    if (quiet) return false;
    FatalMessage(kPathTooLong);
  }
  const std::string backup_directory = JoinPath(destination, directory);
  const BackupDirectoryState& state = BackupDirectoryAt(backup_directory, destination.size());
  bool usable = state.can_be_made;
  if (usable && state.exists) {
    const std::string backup = BackupSlotPath();
    usable = !SameDirectoryEntry(backup, target) &&
             DirectoriesCanBeMade(backup, backup_directory.size()) && !IsNonFileEntry(backup);
  }
  if (!usable) {
    if (quiet) return false;
    FatalMessage(kBackupAccessDenied);
  }
  return true;
}

std::string BackupSlot(const std::string& target) {
  const std::string backup = BackupSlotPath();
  MakeParentDirs(backup);
  if (SameDirectoryEntry(backup, target)) FatalMessage(kBackupAccessDenied);
  return backup;
}

void KeepOldVersion(const std::string& target, const std::string& backup) {
  const std::string second_name = FreeNameBeside(backup);
  if (!LinkFile(target, second_name)) {
    ReleaseBreaks();
    const bool copied = CopyFileWithTimes(target, second_name);
    HoldBreaks();
    if (!copied) FatalMessage(kBackupAccessDenied);
  }
  RemoveFile(backup);
  if (!RenameFile(second_name, backup)) FatalMessage(kBackupAccessDenied);
}

void InstallEntry(const std::string& result_path, bool up_to_date) {
  const std::string& target = g_entry.target_path;
  if (!g_container.tree_mode) {
    ReplaceTarget(result_path, target);
  } else if (!up_to_date && FileExists(target)) {
    ReplaceWithBackup(result_path, target);
  } else {
    CopyToTarget(result_path, target);
  }
}

void StampUnnamedVersion(File* version) {
  SetFileStamp(version, DosStamp(g_entry.header.file_date, g_entry.header.file_time));
}

void InstallUnnamedVersion(File* file) {
  const std::string& target = g_entry.target_path;
  NewVersion version;
  version.file = std::move(*file);
  *file = File();
  if (!SyncFileAhead(&version.file)) FatalMessage(kCopyingTempFailed);
  MakeParentDirs(target);
  if (g_container.tree_mode && !FileExists(target)) {
    // Nothing to replace: the complete new version takes the target's name
    // in one step, which fails if a file took it meanwhile.
    if (!NameUnnamedFile(&version.file, target) || !CloseFile(&version.file)) {
      FatalMessage(kCopyingTempFailed);
    }
    return;
  }
  version.name = FreeNameBeside(target);
  if (!g_container.tree_mode) {
    PutInPlace(&version, target, true);
  } else {
    ReplaceKeepingOldVersion(&version, target, BackupSlot(target));
  }
}

void CopyToTarget(const std::string& from, const std::string& to) {
  if (FileExists(to)) return;
  NewVersion version;
  WriteBeside(from, to, &version);
  PutInPlace(&version, to, false);
}

}  // namespace trelvan
