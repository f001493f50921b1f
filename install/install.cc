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

namespace trelvan {
namespace {

constexpr int32_t kCopyPieceSize = 1024;

// Moves the target to destination\backup directory\member name, where an
// older backup of the member gives way. Message 34 when the move fails; the
// target then stays where it was. A backup directory that leads back to the
// target's own directory ("", ".") would make that older backup the target
// itself: the move is refused before anything is removed.
void MoveToBackup(const std::string& target) {
  const std::string backup = JoinPath(
      JoinPath(g_settings.destination_path, g_container.backup_directory),
      g_entry.member_name);
  MakeParentDirs(backup);
  if (SameDirectoryEntry(backup, target)) FatalMessage(kBackupAccessDenied);
  RemoveFile(backup);
  if (!RenameFile(target, backup)) FatalMessage(kBackupAccessDenied);
}

// Drops a new version that could not be finished or put in place, then ends
// the run with message 11.
[[noreturn]] void DropNewVersion(const std::string& name) {
  RemoveFile(name);
  FatalMessage(kCopyingTempFailed);
}

// Copies from into a new file beside to (see FreeNameBeside), with the
// permissions of from, stamps it with the entry's date and time and closes
// it; returns its name. Message 10 when from does not open, 11 when the copy
// cannot be made in full.
std::string WriteBeside(const std::string& from, const std::string& to) {
  File source;
  if (!OpenFile(from, &source)) FatalMessage(kOpeningTempFailed);
  MakeParentDirs(to);
  const std::string name = FreeNameBeside(to);
  File copy;
  if (!CreateNewFile(name, &copy)) FatalMessage(kCopyingTempFailed);
  CopyPermissions(source, &copy);
  uint8_t buffer[kCopyPieceSize];
  for (int64_t remaining = FileSize(source); remaining > 0;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(remaining, kCopyPieceSize));
    if (!ReadBlock(&source, buffer, piece) || !WriteBlock(&copy, buffer, piece)) {
      CloseFile(&copy);
      DropNewVersion(name);
    }
    remaining -= piece;
  }
  SetFileStamp(&copy, DosStamp(g_entry.header.file_date, g_entry.header.file_time));
  if (!CloseFile(&copy)) DropNewVersion(name);
  CloseFile(&source);
  return name;
}

// Single-file mode: the old target, read-only or not, gives way to the new
// version in one step, once that is complete. Message 11 when it cannot.
void ReplaceTarget(const std::string& from, const std::string& to) {
  const std::string name = WriteBeside(from, to);
  ClearAttributes(to);
  if (!ReplaceFile(name, to)) DropNewVersion(name);
}

}  // namespace

void InstallEntry(const std::string& result_path, bool up_to_date) {
  const std::string& target = g_entry.target_path;
  if (!g_container.tree_mode) {
    ReplaceTarget(result_path, target);
    return;
  }
  if (!up_to_date && FileExists(target)) MoveToBackup(target);
  CopyToTarget(result_path, target);
}

void CopyToTarget(const std::string& from, const std::string& to) {
  if (FileExists(to)) return;
  const std::string name = WriteBeside(from, to);
  if (!RenameFile(name, to)) DropNewVersion(name);
}

}  // namespace trelvan
