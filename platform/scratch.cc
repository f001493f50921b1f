#include "platform/scratch.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/path.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

// A run has a handful of scratch files at once (two outputs of a step, a
// new version and a backup copy beside their targets), and besides them the
// results that a check pass keeps for the apply pass, one per entry of a
// tree (install/checked_results.h keeps at most kMaxScratchFiles / 2).
constexpr int kScratchSlots = kMaxScratchFiles;

// Slots are written outside signal handlers only, with the break signals
// held, and read by the handlers; a slot's path is complete before it is
// marked in use. The marks are kept apart from the paths, so that looking
// for a free slot touches only the marks and unused paths take no memory.
volatile sig_atomic_t g_in_use[kScratchSlots];
char g_host_paths[kScratchSlots][PATH_MAX];

// A free slot; when every slot is in use, those whose files are gone by
// other means than this layer's are taken back first. -1 when none is free.
int FreeSlot() {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kScratchSlots; ++i) {
      if (!g_in_use[i]) return i;
    }
    for (int i = 0; i < kScratchSlots; ++i) {
      struct stat status;
      if (lstat(g_host_paths[i], &status) != 0) g_in_use[i] = 0;
    }
  }
  return -1;
}

// Creates path by create (resolving it as resolve does) and remembers it.
bool CreateRemembered(const std::string& path, File* file,
                      bool (*resolve)(const std::string&, std::string*),
                      bool (*create)(const std::string&, File*)) {
  std::string host;
  if (!resolve(path, &host)) return false;
  HoldBreaks();
  bool created = create(path, file);
  if (created && !RememberScratchFile(host)) {
    CloseFile(file);
    DeleteFile(path);
    created = false;
  }
  ReleaseBreaks();
  return created;
}

}  // namespace

bool CreateScratchFile(const std::string& path, File* file) {
  return CreateRemembered(path, file, HostPath, CreateNewFile);
}

bool CreateOwnScratchFile(const std::string& path, File* file) {
  return CreateRemembered(path, file, HostPathOfOwnName, CreateNewOwnFile);
}

bool RememberScratchFile(const std::string& host_path) {
  if (host_path.size() >= PATH_MAX) return false;
  // The file is new, so a slot that still holds its name is out of date.
  ForgetScratchFile(host_path);
  const int slot = FreeSlot();
  if (slot < 0) return false;
  memcpy(g_host_paths[slot], host_path.c_str(), host_path.size() + 1);
  g_in_use[slot] = 1;
  return true;
}

void RemoveScratchFiles() {
  for (int i = 0; i < kScratchSlots; ++i) {
    if (!g_in_use[i]) continue;
    unlink(g_host_paths[i]);
    g_in_use[i] = 0;
  }
}

void ForgetScratchFile(const std::string& host_path) {
  for (int i = 0; i < kScratchSlots; ++i) {
    if (g_in_use[i] && host_path == g_host_paths[i]) g_in_use[i] = 0;
  }
}

}  // namespace trelvan
