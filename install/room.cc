#include "install/room.h"

#include <algorithm>
#include <vector>

#include "delta/staging.h"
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

int64_t InBlocks(int64_t bytes) { return (bytes + kBlockSize - 1) / kBlockSize * kBlockSize; }

void AddNeed(const std::string& path, int64_t bytes, std::vector<PlannedSpace>* planned) {
  FileSystemSpace space;
  if (!SpaceOfFileSystem(path, &space)) return;
  for (PlannedSpace& on : *planned) {
    if (on.id == space.id) {
      on.needed += bytes;
      return;
    }
  }
  planned->push_back({space.id, path, bytes});
}

}  // namespace

void StartRoomPlan() {
  g_planned.clear();
  g_largest_rebuilt = 0;
}

void PlanFileWrite(const std::string& path, int64_t bytes) {
  AddNeed(path, InBlocks(bytes), &g_planned);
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
