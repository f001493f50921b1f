#include "platform/mapped_file.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/host_file.h"

namespace trelvan {
namespace {

// The mappings made here, for the signal handler to tell its own; a slot
// with a null base is free.
struct MappingSlot {
  std::atomic<uintptr_t> base{0};
  std::atomic<size_t> length{0};
};
constexpr int kMappingSlots = 64;
MappingSlot g_mappings[kMappingSlots];

bool IsOwnMapping(uintptr_t address) {
  for (const MappingSlot& slot : g_mappings) {
    const uintptr_t base = slot.base.load();
    if (base != 0 && address >= base && address - base < slot.length.load()) return true;
  }
  return false;
}

// A mapped byte that cannot be read raises SIGBUS. In a mapping made here
// its page becomes a page of zeros and the failure is counted, so the read
// goes on; any other bus error takes its default course.
void OnBusError(int signal_number, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  const uintptr_t page_size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (IsOwnMapping(address) &&
      mmap(reinterpret_cast<void*>(address - address % page_size), page_size, PROT_READ,
           MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
    g_mapped_read_failures.fetch_add(1);
    return;
  }
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

bool CatchBusErrors() {
  static const bool caught = [] {
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  return caught;
}

// Takes a free slot for the mapping; false when none is free.
bool Register(void* base, size_t length) {
  for (MappingSlot& slot : g_mappings) {
    if (slot.base.load() == 0) {
      slot.length.store(length);
      slot.base.store(reinterpret_cast<uintptr_t>(base));
      return true;
    }
  }
  return false;
}

void Unregister(void* base) {
  for (MappingSlot& slot : g_mappings) {
    if (slot.base.load() == reinterpret_cast<uintptr_t>(base)) slot.base.store(0);
  }
}

}  // namespace

std::atomic<uint64_t> g_mapped_read_failures{0};

int64_t MappingGranularity() { return sysconf(_SC_PAGESIZE); }

void* MapHostRange(int fd, int64_t offset, int64_t length) {
  if (!CatchBusErrors()) return nullptr;
  void* base = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, offset);
  if (base == MAP_FAILED) return nullptr;
  if (!Register(base, static_cast<size_t>(length))) {
    munmap(base, static_cast<size_t>(length));
    return nullptr;
  }
  return base;
}

void UnmapHostRange(void* base, size_t length) {
  Unregister(base);
  munmap(base, length);
}

}  // namespace trelvan
