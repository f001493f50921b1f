// Proving that a file is a version the patch describes: its size, then its
// range checksum. The check pass and the apply pass prove the same files;
// a file proven once is not read again while it stays as it was (the same
// file, size and change times), since its checksum cannot have changed.
#ifndef TRELVAN_DELTA_PROOF_H_
#define TRELVAN_DELTA_PROOF_H_

#include <cstdint>
#include <memory>

#include "container/format.h"
#include "delta/checksum.h"
#include "delta/source_view.h"
#include "platform/file.h"

namespace trelvan {

// True when the open file has the size and the range checksum over skip.
// The size is compared first, so a file of another size is not read; a file
// that cannot be read in full, or is too short for its skip range, never
// matches.
bool FileIsVersion(File* file, uint32_t size, SkipRange skip, uint32_t checksum);

// FileIsVersion for the file the view is set on, read through the view,
// which keeps what it maps or reads of the file for the reads that follow.
bool SourceIsVersion(SourceView* view, uint32_t size, SkipRange skip, uint32_t checksum);

// A proof taken on other threads while the caller goes on.
struct PendingProof {
  std::shared_ptr<ChunkedChecksum> chunks;  // null when none is pending
  SourceView* view = nullptr;
  SkipRange skip;
  uint32_t checksum = 0;
  FileIdentity identity;
  bool known = false;  // identity holds the file's identity
};

// Starts SourceIsVersion's proof on other threads, where the file has the
// size, was not proven before as it is now, and is large enough to be read
// in chunks by position (see StartChunkedChecksum); the
// caller may read the view meanwhile. False when it is not started so: the
// caller then proves it with SourceIsVersion.
bool StartProof(SourceView* view, uint32_t size, SkipRange skip, uint32_t checksum,
                PendingProof* proof);

// Waits for the proof started and gives SourceIsVersion's answer; where a
// mapped byte could not be read meanwhile, the checksum is taken again
// through the view, on this thread. Nothing is pending afterwards.
bool FinishProof(PendingProof* proof);

}  // namespace trelvan

#endif  // TRELVAN_DELTA_PROOF_H_
