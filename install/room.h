// The room the apply pass needs, gathered by the check pass before it, so
// that a disk too small for the new versions stops the run before its first
// change instead of leaving a tree half patched.
#ifndef TRELVAN_INSTALL_ROOM_H_
#define TRELVAN_INSTALL_ROOM_H_

#include <cstdint>
#include <string>

namespace trelvan {

// Forgets what was planned. A check pass starts with this.
void StartRoomPlan();

// The apply pass will write a file of bytes bytes at path.
void PlanFileWrite(const std::string& path, int64_t bytes);

// The apply pass will build a result of bytes bytes in the temp directory
// again (one at a time: only the largest counts).
void PlanRebuiltResult(int64_t bytes);

// True when every file system has room now for what is planned on it; a
// file system whose room the host cannot tell is taken to have it. Each
// file counts in whole 4 KiB blocks.
bool RoomForPlannedWrites();

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_ROOM_H_
