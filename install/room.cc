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

void AddNeed(const std::string& path, int64_t bytes) {
  FileSystemSpace space;
  if (!SpaceOfFileSystem(path, &space)) return;
  for (PlannedSpace& planned : g_planned) {
    if (planned.id == space.id) {
      planned.needed += bytes;
      return;
    }
  }
  g_planned.push_back({space.id, path, bytes});
}

}  // namespace

void StartRoomPlan() {
  g_planned.clear();
  g_largest_rebuilt = 0;
}

void PlanFileWrite(const std::string& path, int64_t bytes) { AddNeed(path, InBlocks(bytes)); }

void PlanRebuiltResult(int64_t bytes) {
  g_largest_rebuilt = std::max(g_largest_rebuilt, InBlocks(bytes));
}

bool RoomForPlannedWrites() {
  if (g_largest_rebuilt > 0) AddNeed(g_temp_directory, g_largest_rebuilt);
  g_largest_rebuilt = 0;
  for (const PlannedSpace& planned : g_planned) {
    FileSystemSpace space;
    if (SpaceOfFileSystem(planned.path, &space) && space.free_bytes < planned.needed) return false;
  }
  return true;
}

}  // namespace trelvan
