// Whole files carried in a tree-mode container: the header in front of each
// file's data.
#ifndef TRELVAN_CONTAINER_EMBEDDED_H_
#define TRELVAN_CONTAINER_EMBEDDED_H_

#include "container/format.h"

namespace trelvan {

// Right after ReadNextEntry returned kind 2: reads the embedded-file header
// and leaves the patch file at the file's data. Fatal message 3 when it
// cannot be read.
EmbeddedHeader ReadEmbeddedHeader();

// Right after ReadNextEntry returned kind 2: reads the header and passes over
// the data, leaving the patch file at the next entry. Nothing is made.
void PassOverEmbeddedFile();

}  // namespace trelvan

#endif  // TRELVAN_CONTAINER_EMBEDDED_H_
