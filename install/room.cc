#include "install/room.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "delta/staging.h"
#include "install/file_ops.h"
#include "platform/file.h"

namespace trelvan {
namespace {

constexpr int64_t kBlockSize = 4096;

// The files a rebuilt result holds in the temp directory at once: the
// output of one step and that of the step before it.
constexpr int64_t kRebuiltResultEntries = 2;

struct PlannedRoom {
  uint64_t id = 0;
  std::string path;  // one path on the file system, to ask for its room
  int64_t bytes = 0;
  int64_t entries = 0;
};

std::vector<PlannedRoom> g_planned;
bool g_result_rebuilt = false;
int64_t g_largest_rebuilt = 0;
// The file system of each directory that a planned file goes into (as
// DirectoryOf gives it), asked once per plan: the files of one directory
// are on its file system. A directory found here has had its missing
// directories planned.
std::unordered_map<std::string, uint64_t> g_file_system_of_directory;

int64_t InBlocks(int64_t bytes) { return (bytes + kBlockSize - 1) / kBlockSize * kBlockSize; }

void AddNeedOn(uint64_t id, const std::string& path, int64_t bytes, int64_t entries,
               std::vector<PlannedRoom>* planned) {
  for (PlannedRoom& on : *planned) {
    if (on.id == id) {
      on.bytes += bytes;
      on.entries += entries;
      return;
    }
  }
  planned->push_back({id, path, bytes, entries});
}

void AddNeed(const std::string& path, int64_t bytes, int64_t entries,
             std::vector<PlannedRoom>* planned) {
  FileSystemSpace space;
  if (SpaceOfFileSystem(path, &space)) AddNeedOn(space.id, path, bytes, entries, planned);
}

// The directory that DirectoryOf gives, without its last separator; empty
// for the current directory or a drive, which are never made.
std::string MadeDirectoryName(const std::string& directory) {
  if (directory.empty() || (directory.back() != '\\' && directory.back() != '/')) return "";
  return directory.substr(0, directory.size() - 1);
}

// Sets *id to the file system that a file at path is on, or will be on;
// plans an entry for each directory on the way to it that does not exist
// yet, once per plan. False when the host cannot tell.
bool PlanDirectoriesOf(const std::string& path, uint64_t* id) {
  const std::string directory = DirectoryOf(path);
  const auto known = g_file_system_of_directory.find(directory);
  if (known != g_file_system_of_directory.end()) {
    *id = known->second;
    return true;
  }
  const std::string name = MadeDirectoryName(directory);
  FileSystemSpace space;
  // The directory's own file system, not that of a file a link at path
  // leads to.
  if (!SpaceOfFileSystem(name.empty() ? path : name, &space)) return false;
  g_file_system_of_directory[directory] = space.id;
  *id = space.id;
  if (!name.empty() && !DirectoryExists(name)) {
    AddNeedOn(space.id, name, 0, 1, &g_planned);
    uint64_t parent_id;
    PlanDirectoriesOf(name, &parent_id);
  }
  return true;
}

// The size of the file at path; 0 when it does not open.
int64_t SizeOfFileAt(const std::string& path) {
  File file;
  if (!OpenFile(path, &file)) return 0;
  const int64_t size = FileSize(file);
  CloseFile(&file);
  return size;
}

bool HasRoomFor(const PlannedRoom& planned) {
  FileSystemSpace space;
  if (!SpaceOfFileSystem(planned.path, &space)) return true;
  const bool entries_limited = space.free_entries != FileSystemSpace::kNoEntryLimit;
  return space.free_bytes >= planned.bytes &&
         (!entries_limited || space.free_entries >= planned.entries);
}

}  // namespace

void StartRoomPlan() {
  g_planned.clear();
  g_result_rebuilt = false;
  g_largest_rebuilt = 0;
  g_file_system_of_directory.clear();
}

void PlanFileWrite(const std::string& path, int64_t bytes) {
  uint64_t id;
  if (PlanDirectoriesOf(path, &id)) AddNeedOn(id, path, InBlocks(bytes), 1, &g_planned);
}

void PlanOldVersionKept(const std::string& target, const std::string& backup) {
  uint64_t target_id;
  uint64_t backup_id;
  if (!PlanDirectoriesOf(target, &target_id) || !PlanDirectoriesOf(backup, &backup_id) ||
      backup_id == target_id) {
    return;
  }
  AddNeedOn(backup_id, backup, InBlocks(SizeOfFileAt(target)), 1, &g_planned);
}

void PlanRebuiltResult(int64_t bytes) {
  g_result_rebuilt = true;
  g_largest_rebuilt = std::max(g_largest_rebuilt, InBlocks(bytes));
}

bool RoomForPlannedWrites() {
  std::vector<PlannedRoom> needs = g_planned;
  if (g_result_rebuilt) {
    AddNeed(g_temp_directory, g_largest_rebuilt, kRebuiltResultEntries, &needs);
  }
  return std::all_of(needs.begin(), needs.end(), HasRoomFor);
}

}  // namespace trelvan
