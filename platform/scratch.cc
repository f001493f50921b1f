#include "platform/scratch.h"

#include <csignal>
#include <cstring>

#include "platform/host_file.h"
#include "platform/path.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

// A run has at most a handful of scratch files at once: the five stream
// files and two outputs of a step, and a new version and a backup copy
// beside their targets.
constexpr int kScratchSlots = 32;
// The longest host path a slot holds, with its terminating NUL.
constexpr size_t kHostPathSize = 4096;

// Slots are written outside signal handlers only, with the break signals
// held, and read by the handlers; a slot's path is complete before it is
// marked in use.
struct ScratchSlot {
  volatile sig_atomic_t in_use;
  char host_path[kHostPathSize];
};

ScratchSlot g_slots[kScratchSlots];

// A free slot; when every slot is in use, those whose files are gone by
// other means than this layer's are taken back first.
ScratchSlot* FreeSlot() {
  for (int pass = 0; pass < 2; ++pass) {
    for (ScratchSlot& slot : g_slots) {
      if (!slot.in_use) return &slot;
    }
    for (ScratchSlot& slot : g_slots) {
      if (!HostEntryExists(slot.host_path)) slot.in_use = 0;
    }
  }
  return nullptr;
}

}  // namespace

bool CreateScratchFile(const std::string& path, File* file) {
  std::string host;
  if (!HostPath(path, &host)) return false;
  HoldBreaks();
  bool created = CreateNewFile(path, file);
  if (created && !RememberScratchFile(host)) {
    CloseFile(file);
    DeleteFile(path);
    created = false;
  }
  ReleaseBreaks();
  return created;
}

bool RememberScratchFile(const std::string& host_path) {
  if (host_path.size() >= kHostPathSize) return false;
  // The file is new, so a slot that still holds its name is out of date.
  ForgetScratchFile(host_path);
  ScratchSlot* slot = FreeSlot();
  if (slot == nullptr) return false;
  memcpy(slot->host_path, host_path.c_str(), host_path.size() + 1);
  slot->in_use = 1;
  return true;
}

void RemoveScratchFiles() {
  for (ScratchSlot& slot : g_slots) {
    if (!slot.in_use) continue;
    RemoveHostFile(slot.host_path);
    slot.in_use = 0;
  }
}

void ForgetScratchFile(const std::string& host_path) {
  for (ScratchSlot& slot : g_slots) {
    if (slot.in_use && host_path == slot.host_path) slot.in_use = 0;
  }
}

}  // namespace trelvan
