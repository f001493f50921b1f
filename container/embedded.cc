#include "container/embedded.h"

#include <cstdint>

#include "console/messages.h"
#include "container/container.h"
#include "container/entry.h"
#include "container/format.h"
#include "delta/block_io.h"
#include "delta/staging.h"
#include "install/file_ops.h"
#include "platform/file.h"

namespace trelvan {

void ExtractEmbeddedFile(bool skip) {
  File* patch = &g_container.patch_file;
  uint8_t bytes[kEmbeddedHeaderSize];
  if (!ReadBlock(patch, bytes, kEmbeddedHeaderSize)) FatalMessage(kReadingPatchFailed);
  EmbeddedHeader header;
  DecodeEmbeddedHeader(bytes, &header);
  if (skip) {
    SeekFile(patch, FilePosition(*patch) + header.data_length);
    return;
  }

  // The file is written beside its target, gets a name only once it is
  // complete and durable, and then takes the target's place in one step; a
  // failure or a break never leaves a half-written file there.
  const std::string& target = g_entry.embedded_target_path;
  MakeParentDirs(target);
  const std::string name = FreeNameBeside(target);
  File file;
  if (header.data_length > INT32_MAX) FatalMessage(kWritingEmbeddedFailed);
  if (!ExtractToFile(static_cast<int32_t>(header.data_length), &file, name)) {
    FatalMessage(kWritingEmbeddedFailed);
  }
  File old_file;
  if (OpenFile(target, &old_file)) {
    CopyPermissions(old_file, &file);  // overwritten as it stands
    CloseFile(&old_file);
  }
  SetFileStamp(&file, DosStamp(header.file_date, header.file_time));
  if (!SyncFile(&file) || !NamePendingFile(&file, name) || !CloseFile(&file) ||
      !ReplaceFile(name, target)) {
    FatalMessage(kWritingEmbeddedFailed);
  }
}

}  // namespace trelvan
