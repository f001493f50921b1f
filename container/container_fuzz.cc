// Opens any bytes as a patch container and walks its entries, passing over
// embedded files, as a check does. Every refusal ends in a fatal message, which the exit
// hook turns into an exception here; nothing may crash, hang or read outside
// its buffers.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/run_settings.h"
#include "container/container.h"
#include "container/embedded.h"
#include "container/entry.h"
#include "platform/path.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

struct RunEnded {};

[[noreturn]] void ThrowRunEnded(int) { throw RunEnded(); }

// The file the input is written to for one run, named once per process.
const std::string& InputPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/trelvan-fuzz-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) abort();
    close(fd);
    return std::string(pattern);
  }();
  return path;
}

void WriteInput(const uint8_t* data, size_t size) {
  FILE* file = fopen(InputPath().c_str(), "wb");
  if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) abort();
}

void WalkContainer() {
  ReadPatchContainer();
  ShowInfoText(g_container.info_text);
  for (;;) {
    uint8_t kind = ReadNextEntry();
    if (kind == kEndMarker || !g_container.tree_mode) return;
    if (kind == kEmbeddedFileEntry) PassOverEmbeddedFile();
  }
}

}  // namespace
}  // namespace trelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelvan;
  WriteInput(data, size);
  g_settings = RunSettings();
  g_settings.patch_name = DosPathFromHost(InputPath());
  g_settings.destination_path = "C:\\NEW";
  SetExitHookForTesting(ThrowRunEnded);
  try {
    WalkContainer();
  } catch (const RunEnded&) {
  }
  CloseFile(&g_container.patch_file);
  unlink(InputPath().c_str());
  return 0;
}
