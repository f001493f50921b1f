// Whole files carried in a tree-mode container.
#ifndef TRELVAN_CONTAINER_EMBEDDED_H_
#define TRELVAN_CONTAINER_EMBEDDED_H_

namespace trelvan {

// Right after ReadNextEntry returned kind 2: reads the embedded-file header
// and either passes over the data (skip) or writes it to the embedded target
// path, making its directories and stamping it. Leaves the patch file at the
// next entry. Failures are fatal (messages 3 and 9).
void ExtractEmbeddedFile(bool skip);

}  // namespace trelvan

#endif  // TRELVAN_CONTAINER_EMBEDDED_H_
