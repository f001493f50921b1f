#include "platform/scratch.h"

#include <csignal>
#include <unordered_map>
#include <vector>

#include "platform/host_file.h"
#include "platform/path.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

// The signal handlers read the table; it grows, and a slot's path is
// written, only while the breaks are held, so a handler never meets it
// half changed. Forgetting a file only clears its mark.
struct ScratchSlot {
  volatile sig_atomic_t in_use = 0;
  std::string host_path;
};

std::vector<ScratchSlot> g_slots;
// The slot of each path in use and the slots free again, so that neither
// remembering nor forgetting a file looks through the whole table.
std::unordered_map<std::string, size_t> g_slot_of;
std::vector<size_t> g_free_slots;

size_t FreeSlot() {
  if (!g_free_slots.empty()) {
    const size_t slot = g_free_slots.back();
    g_free_slots.pop_back();
    return slot;
  }
  g_slots.emplace_back();
  return g_slots.size() - 1;
}

}  // namespace

namespace {

// Creates path by create (resolving it as resolve does) and remembers it.
bool CreateRemembered(const std::string& path, File* file,
                      bool (*resolve)(const std::string&, std::string*),
                      bool (*create)(const std::string&, File*)) {
  std::string host;
  if (!resolve(path, &host)) return false;
  HoldBreaks();
  const bool created = create(path, file);
  if (created) RememberScratchFile(host);
  ReleaseBreaks();
  return created;
}

// How many taken names the scratch directory passes over before it gives up.
constexpr int kDirectoryTries = 100;

// The scratch directory's parent, its own DOS path and the host path its
// names go through, while it is held; a way out of the process lets it go.
std::string g_directory_parent;
std::string g_directory;
std::string g_directory_reach;
volatile sig_atomic_t g_directory_held = 0;

// Lets the scratch directory go, with the scratch files left in it: the
// host paths they were remembered by reach them no longer.
void LetDirectoryGo() {
  HoldBreaks();
  for (auto it = g_slot_of.begin(); it != g_slot_of.end();) {
    if (g_directory_reach.empty() || !it->first.starts_with(g_directory_reach)) {
      ++it;
      continue;
    }
    RemoveHostFile(it->first.c_str());
    g_slots[it->second].in_use = 0;
    g_free_slots.push_back(it->second);
    it = g_slot_of.erase(it);
  }
  g_directory_reach.clear();
  RemoveHeldHostDirectory();
  g_directory_held = 0;
  ResolveBelow("", "");
  g_directory.clear();
  ReleaseBreaks();
}

}  // namespace

bool ScratchDirectoryIn(const std::string& parent, std::string* path) {
  if (g_directory_held && g_directory_parent == parent) {
    *path = g_directory;
    return true;
  }
  LetDirectoryGo();
  // KVQ<n>.TEMP: a name that no entry of a patch may have, so that none
  // names it, also in a temp directory in the tree.
  for (int n = 0; n < kDirectoryTries; ++n) {
    const std::string candidate = parent + "KVQ" + std::to_string(n) + ".TEMP";
    std::string host, reach;
    if (!HostPathOfOwnName(candidate, &host)) return false;
    HoldBreaks();
    const bool made = MakeHeldHostDirectory(host, &reach);
    if (made) {
      g_directory_parent = parent;
      g_directory = candidate + "\\";
      g_directory_reach = reach;
      ResolveBelow(g_directory, reach);
      g_directory_held = 1;
    }
    ReleaseBreaks();
    if (made) {
      *path = g_directory;
      return true;
    }
    if (!OwnNameExists(candidate)) return false;
  }
  return false;
}

bool CreateScratchFile(const std::string& path, File* file) {
  return CreateRemembered(path, file, HostPath, CreateNewFile);
}

bool CreateOwnScratchFile(const std::string& path, File* file) {
  return CreateRemembered(path, file, HostPathOfOwnName, CreateNewOwnFile);
}

bool RenameScratchFile(const std::string& from, const std::string& to) {
  std::string host_from, host_to;
  if (!HostPathOfOwnName(from, &host_from) || !HostPathOfOwnName(to, &host_to)) return false;
  HoldBreaks();
  const bool moved = MoveHostFileNoReplace(host_from.c_str(), host_to.c_str());
  if (moved) {
    ForgetScratchFile(host_from);
    RememberScratchFile(host_to);
  }
  ReleaseBreaks();
  return moved;
}

void RememberScratchFile(const std::string& host_path) {
  // The file is new, so a slot that still holds its name is out of date.
  ForgetScratchFile(host_path);
  const size_t slot = FreeSlot();
  g_slots[slot].host_path = host_path;
  g_slots[slot].in_use = 1;
  g_slot_of[host_path] = slot;
}

void RemoveScratchFiles() {
  for (ScratchSlot& slot : g_slots) {
    if (!slot.in_use) continue;
    RemoveHostFile(slot.host_path.c_str());
    slot.in_use = 0;
  }
  RemoveHeldHostDirectory();
  g_directory_held = 0;
}

void ForgetScratchFile(const std::string& host_path) {
  const auto found = g_slot_of.find(host_path);
  if (found == g_slot_of.end()) return;
  g_slots[found->second].in_use = 0;
  g_free_slots.push_back(found->second);
  g_slot_of.erase(found);
}

}  // namespace trelvan
