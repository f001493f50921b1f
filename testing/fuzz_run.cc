/*
 * Gives a fuzz target a private directory, made once per process, with an 8 MiB file size limit
 * and removal at exit, and helpers that write, read and clear files in it. RunApplier runs a whole
 * patch with an exit hook that throws, so a failure unwinds to the caller instead of ending the
 * process.
 */
#include "testing/fuzz_run.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/run.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "platform/path.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

// 8 << 20 is 8,388,608 bytes.
constexpr rlim_t kLargestFile = 8 << 20;

struct RunEnded {};

[[noreturn]] void ThrowRunEnded(int) { throw RunEnded(); }

// Lists the open descriptors in /proc/self/fd and closes those whose link target starts with
// directory plus "/"; entries such as "." whose readlink fails are skipped.
void CloseFilesUnder(const std::string& directory) {
  DIR* fds = opendir("/proc/self/fd");
  if (fds == nullptr) abort();
  const std::string prefix = directory + "/";
  while (struct dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink adds no terminating zero, so the target is taken by its length.
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) continue;
    if (std::string(target, static_cast<size_t>(length)).rfind(prefix, 0) == 0) {
      close(atoi(entry->d_name));
    }
  }
  closedir(fds);
}

void RemoveFuzzDirectory() {
  CloseFilesUnder(FuzzDirectory());
  std::error_code ignored;
  std::filesystem::remove_all(FuzzDirectory(), ignored);
}

}  // namespace

const std::string& FuzzDirectory() {
  static const std::string path = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/trelvan-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    struct rlimit limit = {kLargestFile, kLargestFile};
    signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) abort();
    return pattern;
  }();
  // Registered after path is built, so the handler runs before path is destroyed and can still
  // call FuzzDirectory.
  static const bool removed_at_exit = atexit(RemoveFuzzDirectory) == 0;
  if (!removed_at_exit) abort();
  return path;
}

std::string FuzzPath(const std::string& name) { return FuzzDirectory() + "/" + name; }

void WriteFuzzFile(const std::string& name, std::span<const uint8_t> bytes) {
  const std::filesystem::path path = FuzzPath(name);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes, so a write that fails at the flush, such as one past the size limit,
  // still shows in the stream state.
  file.close();
  if (!file) abort();
}

std::vector<uint8_t> ReadFuzzFile(const std::string& name) {
  std::ifstream file(FuzzPath(name), std::ios::binary);
  if (!file) abort();
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void FuzzFailure(const std::string& what) {
  fprintf(stderr, "fuzz failure: %s\n", what.c_str());
  abort();
}

void ClearFuzzDirectory() {
  CloseFilesUnder(FuzzDirectory());
  for (const auto& entry : std::filesystem::directory_iterator(FuzzDirectory())) {
    std::filesystem::remove_all(entry.path());
  }
}

bool RunApplier(const std::string& patch, const std::string& target, bool test_mode,
                const std::string& temp) {
  // Default settings first, so one run's choices do not carry into the next.
  g_settings = RunSettings();
  g_settings.patch_name = DosPathFromHost(FuzzPath(patch));
  g_settings.source_path = g_settings.destination_path = DosPathFromHost(FuzzPath(target));
  g_settings.test_mode = test_mode;
  std::filesystem::create_directory(FuzzPath(temp));
  setenv("TMP", DosPathFromHost(FuzzPath(temp)).c_str(), 1);
  // The hook turns the program's end into a RunEnded exception, caught below as a failed run.
  SetExitHookForTesting(ThrowRunEnded);
  bool completed = true;
  try {
    RunPatch();
  } catch (const RunEnded&) {
    completed = false;
  }
  SetExitHookForTesting(nullptr);
  // The patch file stays open when a run unwinds, so it is closed here.
  CloseFile(&g_container.patch_file);
  if (!std::filesystem::is_empty(FuzzPath(temp))) FuzzFailure("files left in the temp directory");
  return completed;
}

}  // namespace trelvan
