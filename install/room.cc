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

struct PlannedSpace {
  uint64_t id = 0;
  std::string path;  // one path on the file system, to ask for its room
  int64_t needed = 0;
};

std::vector<PlannedSpace> g_planned;
int64_t g_largest_rebuilt = 0;
// The file system of each directory that a planned file goes into, asked
// once per plan: the files of one directory are on its file system.
std::unordered_map<std::string, uint64_t> g_file_system_of_directory;

int64_t InBlocks(int64_t bytes) { return (bytes + kBlockSize - 1) / kBlockSize * kBlockSize; }

void AddNeedOn(uint64_t id, const std::string& path, int64_t bytes,
               std::vector<PlannedSpace>* planned) {
  for (PlannedSpace& on : *planned) {
    if (on.id == id) {
      on.needed += bytes;
      return;
    }
  }
  planned->push_back({id, path, bytes});
}

void AddNeed(const std::string& path, int64_t bytes, std::vector<PlannedSpace>* planned) {
  FileSystemSpace space;
  if (SpaceOfFileSystem(path, &space)) AddNeedOn(space.id, path, bytes, planned);
}

}  // namespace

void StartRoomPlan() {
  g_planned.clear();
  g_largest_rebuilt = 0;
  g_file_system_of_directory.clear();
}

void PlanFileWrite(const std::string& path, int64_t bytes) {
  const std::string directory = DirectoryOf(path);
  const auto known = g_file_system_of_directory.find(directory);
  if (known != g_file_system_of_directory.end()) {
    AddNeedOn(known->second, path, InBlocks(bytes), &g_planned);
    return;
  }
  FileSystemSpace space;
  if (!SpaceOfFileSystem(path, &space)) return;
  g_file_system_of_directory[directory] = space.id;
  AddNeedOn(space.id, path, InBlocks(bytes), &g_planned);
}

void PlanRebuiltResult(int64_t bytes) {
  g_largest_rebuilt = std::max(g_largest_rebuilt, InBlocks(bytes));
}

bool RoomForPlannedWrites() {
  std::vector<PlannedSpace> needs = g_planned;
  if (g_largest_rebuilt > 0) AddNeed(g_temp_directory, g_largest_rebuilt, &needs);
  for (const PlannedSpace& planned : needs) {
    FileSystemSpace space;
    if (SpaceOfFileSystem(planned.path, &space) && space.free_bytes < planned.needed) return false;
  }
  return true;
}

}  // namespace trelvan
