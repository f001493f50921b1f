// What a tree patch cannot carry: it holds only files, with their contents
// and a date and time. The vendor is told, one line per item, what the
// users' trees will lack or keep that the new tree does not: files the new
// tree no longer has, directories that no file makes, links and entries
// that are no files, and files whose permission to run is lost.
#ifndef TRELVAN_MAKER_NOT_CARRIED_H_
#define TRELVAN_MAKER_NOT_CARRIED_H_

#include <string>
#include <vector>

#include "maker/tree_walk.h"

namespace trelvan {

// One line for each item the patch cannot carry, grouped by kind, with
// names as the patch writes them ("\" between levels); older holds the
// entries of every older tree, newest those of the new tree, executable
// the members of the new tree that are executable where a user's copy may
// not be (a patch gives a file the permissions of the user's copy it is
// made from, or the default ones).
std::vector<std::string> NotCarried(const std::vector<std::vector<TreeEntry>>& older,
                                    const std::vector<TreeEntry>& newest,
                                    const std::vector<std::string>& executable);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_NOT_CARRIED_H_
