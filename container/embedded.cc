/*
 * Reads the fixed embedded-file header from the patch file, where a short read is fatal with
 * kReadingPatchFailed, and passes over the file's data by seeking forward data_length bytes from
 * the header's end.
 */
#include "container/embedded.h"

#include <cstdint>

#include "console/messages.h"
#include "container/container.h"
#include "platform/file.h"

namespace trelvan {

EmbeddedHeader ReadEmbeddedHeader() {
  uint8_t bytes[kEmbeddedHeaderSize];
  if (ReadFile(&g_container.patch_file, bytes, kEmbeddedHeaderSize) != kEmbeddedHeaderSize) {
    FatalMessage(kReadingPatchFailed);
  }
  EmbeddedHeader header;
  DecodeEmbeddedHeader(bytes, &header);
  return header;
}

void PassOverEmbeddedFile() {
  const EmbeddedHeader header = ReadEmbeddedHeader();
  File* patch = &g_container.patch_file;
  SeekFile(patch, FilePosition(*patch) + header.data_length);
}

}  // namespace trelvan
