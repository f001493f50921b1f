// Reading a directory tree for a tree patch: every entry by its name in the
// tree and its kind, links looked at rather than followed.
#ifndef TRELVAN_MAKER_TREE_WALK_H_
#define TRELVAN_MAKER_TREE_WALK_H_

#include <string>
#include <vector>

namespace trelvan {

enum class TreeEntryKind {
  kFile,
  kDirectory,
  kLinkToFile,       // a link to a file inside the tree
  kLinkOutOfTree,    // a link to a file outside the tree
  kLinkToDirectory,  // wherever the directory is; never walked into
  kLinkToOther,      // a link to a device, a pipe or the like
  kDanglingLink,     // a link that leads nowhere
  kOther,            // a pipe, a device, a socket
};

struct TreeEntry {
  std::string name;       // relative to the tree's root, levels joined by "/"
  std::string host_path;  // as the host names it
  TreeEntryKind kind = TreeEntryKind::kFile;
  std::string leads_to;  // the final path of a link out of the tree
};

// Every entry under root, sorted by name. False, with *error set, when root
// is no directory or a directory of the tree cannot be read.
bool WalkTree(const std::string& root, std::vector<TreeEntry>* entries, std::string* error);

// Whether a patch takes an entry of this kind as a file. A link out of the
// tree counts only in an older tree: there it is the user's copy, read to
// make a step, while from the new tree it would put a file from elsewhere
// into the patch.
bool CountsAsFile(TreeEntryKind kind, bool in_new_tree);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_TREE_WALK_H_
