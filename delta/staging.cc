#include "delta/staging.h"

#include <algorithm>
#include <memory>

#include "console/path_string.h"
#include "container/container.h"
#include "delta/block_io.h"
#include "platform/scratch.h"

namespace trelvan {

std::string g_temp_directory;

namespace {

// How often a temp name is drawn again after losing it to another process
// between the draw and the creation.
constexpr int kCreateTries = 100;

// The copy buffer; its size does not change any result.
constexpr int32_t kExtractPiece = 256 * 1024;

// Copies the next count bytes of the patch file to file and puts file back
// at its first byte.
bool CopyFromPatch(int32_t count, File* file) {
  if (count > 0) {
    const int32_t buffer_size = std::min(count, kExtractPiece);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[buffer_size]);
    for (int32_t remaining = count; remaining > 0;) {
      int32_t piece = std::min(remaining, buffer_size);
      if (!ReadBlock(&g_container.patch_file, buffer.get(), piece) ||
          !WriteBlock(file, buffer.get(), piece)) {
        return false;
      }
      remaining -= piece;
    }
  }
  return SeekFile(file, 0);
}

}  // namespace

// The directory is looked up once; each name in it then costs one look of
// its own.
std::string MakeTempName(const std::string& directory_path) {
  DirectoryHandle directory;
  const bool opened = OpenDirectoryHandle(directory_path, &directory);
  for (int counter = 0;; ++counter) {
    const std::string name = "KVQ" + std::to_string(counter);
    std::string candidate = ConcatPath(directory_path, name);
    if (!(opened ? OwnNameExistsIn(directory, name) : OwnNameExists(candidate))) {
      CloseDirectoryHandle(&directory);
      return candidate;
    }
  }
}

bool ExtractToFile(int32_t count, File* file, const std::string& name) {
  return CreatePendingFile(name, file) && CopyFromPatch(count, file);
}

bool TempDirectoryHasRoomFor(int64_t bytes) {
  const int64_t free_space = FreeSpace(g_temp_directory);
  return free_space < 0 || free_space >= bytes;
}

bool CreateTempFile(File* file, std::string* name) {
  std::string directory;
  if (!ScratchDirectoryIn(g_temp_directory, &directory)) return false;
  for (int tries = 0; tries < kCreateTries; ++tries) {
    *name = MakeTempName(directory);
    if (CreateOwnScratchFile(*name, file)) return true;
    if (!OwnNameExists(*name)) return false;
  }
  return false;
}

}  // namespace trelvan
