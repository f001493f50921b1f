// Proving that a file is a version the patch describes: its size, then its
// range checksum. The check pass and the apply pass prove the same files;
// a file proven once is not read again while it stays as it was (the same
// file, size and change times), since its checksum cannot have changed.
#ifndef TRELVAN_DELTA_PROOF_H_
#define TRELVAN_DELTA_PROOF_H_

#include <cstdint>

#include "container/format.h"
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

}  // namespace trelvan

#endif  // TRELVAN_DELTA_PROOF_H_
