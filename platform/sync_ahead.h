// Files made durable ahead of their use: worker threads sync a list of open
// files, in its order, while the run goes on with the first of them, so that
// the syncs overlap each other and the run's other work.
#ifndef TRELVAN_PLATFORM_SYNC_AHEAD_H_
#define TRELVAN_PLATFORM_SYNC_AHEAD_H_

#include <vector>

#include "platform/file.h"

namespace trelvan {

// Starts syncing the files on up to workers threads of their own, which
// never take a break (platform/terminal.h): breaks stay with the run. Each
// file must hold nothing in its buffer (see ParkFile), is not written
// again, and stays open until SyncFileAhead or ForgetSyncAhead has been
// called for it. Files of an earlier call are forgotten first.
void StartSyncAhead(const std::vector<const File*>& files, int workers);

// Makes the file durable, as SyncFile does: waits for the worker that syncs
// it, or syncs it here when no worker has begun to. False when the sync
// failed.
bool SyncFileAhead(File* file);

// The file is not needed durable: a worker that syncs it is waited for, and
// one that has not begun never will.
void ForgetSyncAhead(const File& file);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_SYNC_AHEAD_H_
