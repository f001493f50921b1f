// Applies one step of any bytes to a source of any bytes. The input is
//
//   u16 source length, u32 expected output size, the 32-byte step record,
//   the source's bytes, then the patch file's bytes (the streams from 0),
//
// where each stream length of the record is taken modulo one more than the
// bytes left, so that most inputs reach the decoding. Every refusal ends in
// a fatal message or an internal error, which the exit hook turns into an
// exception here; nothing may crash, hang, read outside its buffers or write
// an output past its expected size.
#include <dirent.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/run_settings.h"
#include "container/container.h"
#include "container/format.h"
#include "delta/decoder.h"
#include "delta/staging.h"
#include "platform/path.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

struct RunEnded {};

[[noreturn]] void ThrowRunEnded(int) { throw RunEnded(); }

// An output longer than this is a write that fails, as on a full disk.
constexpr rlim_t kLargestFile = 8 << 20;

// The directory of one process's runs: source, patch and temporary files.
const std::string& WorkDirectory() {
  static const std::string path = [] {
    char pattern[] = "/tmp/trelvan-decoder-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    struct rlimit limit = {kLargestFile, kLargestFile};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) abort();
    return std::string(pattern);
  }();
  return path;
}

void WriteHostFile(const std::string& name, const uint8_t* data, size_t size) {
  FILE* file = fopen((WorkDirectory() + "/" + name).c_str(), "wb");
  if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0) abort();
}

// A fatal stop leaves the files of that moment open, as the process would
// have ended; here the next run goes on, so they are closed.
void CloseWorkFiles() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) abort();
  const std::string prefix = WorkDirectory() + "/";
  while (struct dirent* entry = readdir(dir)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    if (std::string(target, static_cast<size_t>(length)).rfind(prefix, 0) == 0) {
      close(atoi(entry->d_name));
    }
  }
  closedir(dir);
}

void EmptyWorkDirectory() {
  DIR* dir = opendir(WorkDirectory().c_str());
  if (dir == nullptr) abort();
  while (struct dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") unlink((WorkDirectory() + "/" + name).c_str());
  }
  closedir(dir);
}

}  // namespace
}  // namespace trelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelvan;
  constexpr size_t kHeader = 2 + 4 + kStepRecordSize;
  if (size < kHeader) return 0;
  const size_t source_length = std::min<size_t>(LoadU16(data), size - kHeader);
  const uint32_t expected_size = LoadU32(data + 2);
  StepRecord record;
  DecodeStepRecord(data + 6, &record);
  const uint8_t* source = data + kHeader;
  const uint8_t* patch = source + source_length;
  size_t left = size - kHeader - source_length;
  for (uint32_t& length : record.stream_length) {
    length = static_cast<uint32_t>(length % (left + 1));
    left -= length;
  }

  const std::string dos_directory = DosPathFromHost(WorkDirectory());
  WriteHostFile("SOURCE", source, source_length);
  WriteHostFile("PATCH", patch, static_cast<size_t>(size - kHeader - source_length));
  g_settings = RunSettings();
  g_settings.source_path = dos_directory + "\\SOURCE";
  g_temp_directory = dos_directory + "\\";
  SetExitHookForTesting(ThrowRunEnded);
  try {
    if (!OpenFile(dos_directory + "\\PATCH", &g_container.patch_file)) abort();
    std::string output;
    ApplyStep(record, 0, g_settings.source_path, &output, false, false, expected_size, SkipRange());
  } catch (const RunEnded&) {
  }
  g_container.patch_file = File();
  CloseWorkFiles();
  EmptyWorkDirectory();
  return 0;
}
