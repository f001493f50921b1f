#include "platform/sync_ahead.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/host_file.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

enum class SlotState { kQueued, kSyncing, kSynced, kFailed, kLeft };

struct Slot {
  int fd;
  SlotState state;
};

// Shared with the workers. It is never destroyed: a worker may still finish
// a sync while the process ends.
struct SyncAheadState {
  std::mutex mutex;
  std::condition_variable finished;  // a slot left kSyncing
  std::vector<Slot> slots;
  size_t next = 0;  // where the workers look for the next queued slot
  std::unordered_map<int, size_t> slot_of;  // by descriptor, until handed back
};

SyncAheadState& State() {
  static SyncAheadState* state = new SyncAheadState;
  return *state;
}

void Work() {
  SyncAheadState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  for (;;) {
    while (state.next < state.slots.size() && state.slots[state.next].state != SlotState::kQueued) {
      ++state.next;
    }
    if (state.next == state.slots.size()) return;
    Slot& slot = state.slots[state.next++];
    slot.state = SlotState::kSyncing;
    const int fd = slot.fd;
    lock.unlock();
    const bool synced = SyncDescriptor(fd);
    lock.lock();
    slot.state = synced ? SlotState::kSynced : SlotState::kFailed;
    state.finished.notify_all();
  }
}

// Takes the file's slot out of the workers' hands: waits while one syncs
// it. Returns its state then; kLeft when no worker has begun it or it was
// never given.
SlotState HandBack(const File& file) {
  SyncAheadState& state = State();
  std::unique_lock<std::mutex> lock(state.mutex);
  const auto found = state.slot_of.find(file.fd);
  if (found == state.slot_of.end()) return SlotState::kLeft;
  Slot& slot = state.slots[found->second];
  state.slot_of.erase(found);
  state.finished.wait(lock, [&slot] { return slot.state != SlotState::kSyncing; });
  const SlotState was = slot.state;
  slot.state = SlotState::kLeft;
  return was == SlotState::kQueued ? SlotState::kLeft : was;
}

}  // namespace

void StartSyncAhead(const std::vector<const File*>& files, int workers) {
  SyncAheadState& state = State();
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    for (Slot& slot : state.slots) {
      if (slot.state == SlotState::kQueued) slot.state = SlotState::kLeft;
    }
    state.finished.wait(lock, [&state] {
      for (const Slot& slot : state.slots) {
        if (slot.state == SlotState::kSyncing) return false;
      }
      return true;
    });
    state.slots.clear();
    state.slot_of.clear();
    state.next = 0;
    for (const File* file : files) {
      state.slot_of[file->fd] = state.slots.size();
      state.slots.push_back({file->fd, SlotState::kQueued});
    }
  }
  // The workers start with the breaks held, and so hold them for good.
  HoldBreaks();
  try {
    for (int i = 0; i < workers && static_cast<size_t>(i) < files.size(); ++i) {
      std::thread(Work).detach();
    }
  } catch (const std::system_error&) {
    // Fewer workers, or none: what no worker syncs is synced when needed.
  }
  ReleaseBreaks();
}

bool SyncFileAhead(File* file) {
  switch (HandBack(*file)) {
    case SlotState::kSynced:
      return true;
    case SlotState::kFailed:
      return false;
    default:
      return SyncFile(file);
  }
}

void ForgetSyncAhead(const File& file) { HandBack(file); }

}  // namespace trelvan
