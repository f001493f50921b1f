#include "install/embedded.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "console/messages.h"
#include "container/container.h"
#include "container/embedded.h"
#include "container/entry.h"
#include "container/format.h"
#include "delta/staging.h"
#include "install/file_ops.h"
#include "install/install.h"
#include "install/room.h"
#include "platform/file.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

constexpr int32_t kComparePiece = 64 * 1024;

// True when the file at path holds exactly the length bytes that the patch
// file holds from data_position on. Reads the patch without moving it.
bool HoldsEmbeddedData(const std::string& path, int64_t length, int64_t data_position) {
  File file;
  if (!OpenFile(path, &file)) return false;
  if (FileSize(file) != length) {
    CloseFile(&file);
    return false;
  }
  bool same = true;
  std::unique_ptr<uint8_t[]> ours(new uint8_t[kComparePiece]);
  std::unique_ptr<uint8_t[]> theirs(new uint8_t[kComparePiece]);
  for (int64_t done = 0; same && done < length;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(length - done, kComparePiece));
    same = ReadFileAt(&g_container.patch_file, ours.get(), piece, data_position + done) == piece &&
           ReadFile(&file, theirs.get(), piece) == piece &&
           memcmp(ours.get(), theirs.get(), static_cast<size_t>(piece)) == 0;
    done += piece;
  }
  CloseFile(&file);
  return same;
}

// True when writing the embedded file would lose a file of the user's: one
// stands at the target with other bytes.
bool ReplacesOtherBytes(const std::string& target, const EmbeddedHeader& header,
                        int64_t data_position) {
  return FileExists(target) && !HoldsEmbeddedData(target, header.data_length, data_position);
}

// True when nothing stands at the target that a file may not replace: a
// directory, a device, a read-only file.
bool TargetTakesFile(const std::string& target) {
  return !IsNonFileEntry(target) && !HasReadOnlyAttribute(target);
}

// Gives the new file the permissions of the file it replaces, so that it is
// overwritten as it stands, or those of any new file.
void GivePermissions(const std::string& target, File* file) {
  File old_file;
  if (OpenFile(target, &old_file)) {
    CopyPermissions(old_file, file);
    CloseFile(&old_file);
  } else {
    GiveDefaultPermissions(file);
  }
}

}  // namespace

bool CheckEmbeddedFile(bool quiet) {
  const EmbeddedHeader header = ReadEmbeddedHeader();
  File* patch = &g_container.patch_file;
  const int64_t data_position = FilePosition(*patch);
  const std::string& target = g_entry.embedded_target_path;
  if (!TargetTakesFile(target)) {
    if (quiet) return false;
    FatalMessage(kWritingEmbeddedFailed);
  }
  if (ReplacesOtherBytes(target, header, data_position)) {
    if (!BackupSlotUsable(target, quiet)) return false;
    PlanOldVersionKept(target, BackupSlotPath());
  }
  PlanFileWrite(target, header.data_length);
  SeekFile(patch, data_position + header.data_length);
  return true;
}

void ExtractEmbeddedFile() {
  const EmbeddedHeader header = ReadEmbeddedHeader();
  const int64_t data_position = FilePosition(g_container.patch_file);
  const std::string& target = g_entry.embedded_target_path;
  if (!TargetTakesFile(target)) FatalMessage(kWritingEmbeddedFailed);
  const bool keep_old = ReplacesOtherBytes(target, header, data_position);
  const std::string backup = keep_old ? BackupSlot(target) : std::string();

  MakeParentDirs(target);
  const std::string name = FreeNameBeside(target);
  File file;
  if (header.data_length > INT32_MAX ||
      !ExtractToFile(static_cast<int32_t>(header.data_length), &file, name)) {
    FatalMessage(kWritingEmbeddedFailed);
  }
  GivePermissions(target, &file);
  SetFileStamp(&file, DosStamp(header.file_date, header.file_time));
  if (!SyncFile(&file)) FatalMessage(kWritingEmbeddedFailed);
  if (keep_old) {
    ReplaceKeepingOldVersion(&file, name, target, backup, kWritingEmbeddedFailed);
  } else {
    HoldBreaks();
    if (!NamePendingFile(&file, name) || !CloseFile(&file) || !ReplaceFile(name, target)) {
      FatalMessage(kWritingEmbeddedFailed);
    }
    ReleaseBreaks();
  }
  RemoveLeftNames(target);
}

}  // namespace trelvan
