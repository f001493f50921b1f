// One pass over the file entries of the container.
#ifndef TRELVAN_INSTALL_APPLY_H_
#define TRELVAN_INSTALL_APPLY_H_

namespace trelvan {

// (check_only, quiet) = (true, true) is the silent probe, (true, false) the
// verbose check, (false, false) the apply pass. Returns false when a patched
// file entry is not applicable, or, when quiet, when its result fails
// verification; the pass stops at that entry. Starts at the first entry
// whatever the patch file's position.
bool ApplyEntries(bool check_only, bool quiet);

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_APPLY_H_
