// One pass over the file entries of the container.
#ifndef TRELVAN_INSTALL_APPLY_H_
#define TRELVAN_INSTALL_APPLY_H_

namespace trelvan {

// (check_only, quiet) = (true, true) is the silent probe, (true, false) the
// verbose check, (false, false) the apply pass. Returns false when a patched
// file entry is not applicable, or, when quiet, when its result fails
// verification; the pass stops at that entry. Starts at the first entry
// whatever the patch file's position.
//
// A check pass may keep the results it has verified in the temp directory
// for an apply pass (see KeepCheckedResults); every check pass first drops
// what an earlier one kept, a check that fails keeps nothing, and the apply
// pass drops what it did not use.
bool ApplyEntries(bool check_only, bool quiet);

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_APPLY_H_
