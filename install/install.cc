#include "install/install.h"

#include <algorithm>
#include <cstdint>

#include "app/run_settings.h"
#include "console/messages.h"
#include "console/path_string.h"
#include "container/container.h"
#include "container/entry.h"
#include "delta/block_io.h"
#include "install/file_ops.h"
#include "platform/file.h"
#include "platform/scratch.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

constexpr int32_t kCopyPieceSize = 1024;

// Copies from into a new scratch file beside to (see FreeNameBeside), with
// the permissions of from, stamps it with the entry's date and time, makes
// it durable and closes it; returns its name. Message 10 when from does not
// open, 11 when the copy cannot be made in full. A fatal end removes the
// unfinished file with the run's other scratch files.
std::string WriteBeside(const std::string& from, const std::string& to) {
  File source;
  if (!OpenFile(from, &source)) FatalMessage(kOpeningTempFailed);
  MakeParentDirs(to);
  const std::string name = FreeNameBeside(to);
  File copy;
  if (!CreateScratchFile(name, &copy)) FatalMessage(kCopyingTempFailed);
  CopyPermissions(source, &copy);
  uint8_t buffer[kCopyPieceSize];
  for (int64_t remaining = FileSize(source); remaining > 0;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(remaining, kCopyPieceSize));
    if (!ReadBlock(&source, buffer, piece) || !WriteBlock(&copy, buffer, piece)) {
      FatalMessage(kCopyingTempFailed);
    }
    remaining -= piece;
  }
  SetFileStamp(&copy, DosStamp(g_entry.header.file_date, g_entry.header.file_time));
  if (!SyncFile(&copy) || !CloseFile(&copy)) FatalMessage(kCopyingTempFailed);
  CloseFile(&source);
  return name;
}

// The member's slot in the backup directory: destination\backup
// directory\member name, with its directories made.
std::string BackupSlot() {
  const std::string backup = JoinPath(
      JoinPath(g_settings.destination_path, g_container.backup_directory),
      g_entry.member_name);
  MakeParentDirs(backup);
  return backup;
}

// Gives the target's old version a second name beside its backup slot, by a
// link or else a copy, and leaves the target itself as it is. Message 34
// when neither can be made, or when the backup directory leads back to the
// target's own directory ("", "."), where the older backup would be the
// target itself.
std::string SecondNameForBackup(const std::string& target, const std::string& backup) {
  if (SameDirectoryEntry(backup, target)) FatalMessage(kBackupAccessDenied);
  const std::string name = FreeNameBeside(backup);
  if (!LinkOrCopyFile(target, name)) FatalMessage(kBackupAccessDenied);
  return name;
}

// Tree mode, an existing target that is not up to date: the old version
// goes into the backup slot, where an older backup gives way, and the new
// version takes the target's name in one step. Both versions are complete
// before either moves, and the two moves are made without a break between
// them, so the target is never missing: it holds its old version until it
// holds its new one, and then the backup slot holds the old one. Message 34
// when the old version cannot be put into the backup slot, 11 when the new
// one cannot take the target's place; the target is then as it was.
void ReplaceWithBackup(const std::string& result_path, const std::string& target) {
  const std::string backup = BackupSlot();
  const std::string old_version = SecondNameForBackup(target, backup);
  const std::string new_version = WriteBeside(result_path, target);
  HoldBreaks();
  RemoveFile(backup);
  if (!RenameFile(old_version, backup)) FatalMessage(kBackupAccessDenied);
  if (!ReplaceFileEvenReadOnly(new_version, target)) FatalMessage(kCopyingTempFailed);
  ReleaseBreaks();
}

// Single-file mode: the old target, read-only or not, gives way to the new
// version in one step, once that is complete. Message 11 when it cannot.
void ReplaceTarget(const std::string& from, const std::string& to) {
  const std::string name = WriteBeside(from, to);
  if (!ReplaceFileEvenReadOnly(name, to)) FatalMessage(kCopyingTempFailed);
}

}  // namespace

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

void CopyToTarget(const std::string& from, const std::string& to) {
  if (FileExists(to)) return;
  const std::string name = WriteBeside(from, to);
  if (!RenameFile(name, to)) FatalMessage(kCopyingTempFailed);
}

}  // namespace trelvan
