#include "maker/lost_input.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "maker/maker_host.h"
#include "maker/patch_maker.h"
#include "maker/progress.h"

namespace trelvan {

namespace {

// A watched input: its mapped bytes and its name, a copy of its own. A
// slot whose start is 0 is free; the fault handler reads the slots without
// a lock, so a slot's start is set last and cleared first.
struct WatchedInput {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> length{0};
  std::atomic<const char*> path{nullptr};
};

WatchedInput watched_inputs[kWatchedInputs];
std::mutex watch_mutex;  // taking and freeing slots
std::atomic<const char*> watched_output{nullptr};

const char* CopyOf(const std::string& text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

const char* InputHolding(uintptr_t address) {
  for (const WatchedInput& input : watched_inputs) {
    const uintptr_t start = input.start.load();
    if (start != 0 && address >= start && address - start < input.length.load()) {
      return input.path.load();
    }
  }
  return nullptr;
}

void WriteText(const char* text) { WriteStandardErrorAtOnce(text, std::strlen(text)); }

}  // namespace

bool WatchInput(std::span<const uint8_t> bytes, const std::string& path) {
  static const bool caught = CatchMappedReadFaults();
  if (!caught) return false;
  std::lock_guard<std::mutex> lock(watch_mutex);
  for (WatchedInput& input : watched_inputs) {
    if (input.start.load() != 0) continue;
    delete[] input.path.exchange(CopyOf(path));
    input.length.store(bytes.size());
    input.start.store(reinterpret_cast<uintptr_t>(bytes.data()));
    return true;
  }
  return false;
}

void UnwatchInput(const uint8_t* data) {
  std::lock_guard<std::mutex> lock(watch_mutex);
  for (WatchedInput& input : watched_inputs) {
    if (input.start.load() == reinterpret_cast<uintptr_t>(data)) input.start.store(0);
  }
}

void WatchPatchOutput(const std::string& temporary_path) {
  delete[] watched_output.exchange(temporary_path.empty() ? nullptr : CopyOf(temporary_path));
}

void EndRunIfInputLost(const void* address) {
  const char* path = InputHolding(reinterpret_cast<uintptr_t>(address));
  if (path == nullptr) return;
  // Threads that fail after the first wait for it to end the process.
  static std::atomic_flag ending = ATOMIC_FLAG_INIT;
  if (ending.test_and_set()) WaitUntilProcessEnds();
  const char* output = watched_output.load();
  if (output != nullptr) DiscardFile(output);
  ClearProgressAtOnce();
  WriteText("trelvan-make: cannot read \"");
  WriteText(path);
  WriteText("\": the file shrank or its disk failed while the patch was made\n");
  std::_Exit(kExitFailure);
}

}  // namespace trelvan
