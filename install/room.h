// The room the apply pass needs, gathered by the check pass before it, so
// that a disk too small for what the apply pass writes, or out of entries
// for the files and directories it makes, stops the run before its first
// change instead of leaving a tree half patched.
#ifndef TRELVAN_INSTALL_ROOM_H_
#define TRELVAN_INSTALL_ROOM_H_

#include <cstdint>
#include <string>

namespace trelvan {

// Forgets what was planned. A check pass starts with this.
void StartRoomPlan();

// The apply pass will write a new file of bytes bytes at path: its blocks
// and its entry, and an entry for each directory on the way to it that does
// not exist yet, each on the file system it will be made on.
void PlanFileWrite(const std::string& path, int64_t bytes);

// The apply pass will keep the old version of target, an existing file, at
// backup: the directories on the way to backup, and where backup's file
// system is not target's, a copy of the old version there (a second name
// of a file cannot be made on another file system).
void PlanOldVersionKept(const std::string& target, const std::string& backup);

// The apply pass will build a result of bytes bytes in the temp directory
// again (one at a time: only the largest counts, with the files its steps
// hold there at once).
void PlanRebuiltResult(int64_t bytes);

// True when every file system has room now for what is planned on it, in
// bytes and in entries; a file system whose room the host cannot tell is
// taken to have it. Each file counts in whole 4 KiB blocks.
bool RoomForPlannedWrites();

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_ROOM_H_
