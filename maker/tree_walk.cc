/*
 * Lists a directory tree without following links: each entry gets its name from the root, levels
 * joined by "/", and a kind. WalkTree keeps a stack of directories still to list, each with the
 * prefix its entries' names get, queues only real directories and sorts all entries by name at the
 * end. A link is judged by KindOfLink from its final path, compared with the root's final path.
 */
#include "maker/tree_walk.h"

#include <algorithm>
#include <filesystem>

#include "maker/maker_host.h"
#include "maker/name_text.h"

namespace trelvan {

namespace {

namespace fs = std::filesystem;

// Whether final, a path in the host's final form, lies below root, another.
bool LiesBelow(const std::string& final, const std::string& root) {
  // The separator is added so that a root "/a/b" does not take "/a/bc/x" as below it; the root
  // itself is not below the root.
  std::string prefix = root;
  const char separator = static_cast<char>(fs::path::preferred_separator);
  if (prefix.empty() || prefix.back() != separator) prefix += separator;
  return final.compare(0, prefix.size(), prefix) == 0;
}

TreeEntryKind KindOfLink(const std::string& path, const std::string& final_root,
                         std::string* leads_to) {
  std::string final;
  std::error_code code;
  // fs::status follows the link, so a final path that cannot be found, or a target whose status
  // cannot be read or that does not exist, counts as dangling.
  if (!FinalPath(path, &final)) return TreeEntryKind::kDanglingLink;
  fs::file_status status = fs::status(final, code);
  if (code || !fs::exists(status)) return TreeEntryKind::kDanglingLink;
  if (fs::is_directory(status)) return TreeEntryKind::kLinkToDirectory;
  if (!fs::is_regular_file(status)) return TreeEntryKind::kLinkToOther;
  // Only a link to a regular file is ever placed inside or outside the tree, and leads_to is set
  // only for one outside.
  if (LiesBelow(final, final_root)) return TreeEntryKind::kLinkToFile;
  *leads_to = final;
  return TreeEntryKind::kLinkOutOfTree;
}

}  // namespace

bool WalkTree(const std::string& root, std::vector<TreeEntry>* entries, std::string* error) {
  entries->clear();
  std::error_code code;
  std::string final_root;
  if (!fs::is_directory(root, code) || !FinalPath(root, &final_root)) {
    *error = Quoted(root) + " is not a directory";
    return false;
  }
  // The root's prefix is empty, so a file X in SUB is named "SUB/X".
  std::vector<std::pair<fs::path, std::string>> pending = {{fs::path(root), ""}};
  while (!pending.empty()) {
    auto [directory, prefix] = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator walk(directory, code);
    for (; !code && walk != fs::directory_iterator(); walk.increment(code)) {
      TreeEntry entry;
      entry.name = prefix + walk->path().filename().generic_string();
      entry.host_path = walk->path().string();
      if (IsLink(entry.host_path)) {
        entry.kind = KindOfLink(entry.host_path, final_root, &entry.leads_to);
      } else {
        // An entry the host cannot tell the kind of (a pipe under Wine) is
        // no file either.
        std::error_code unknown;
        fs::file_status status = walk->status(unknown);
        entry.kind = fs::is_regular_file(status) ? TreeEntryKind::kFile
                     : fs::is_directory(status)  ? TreeEntryKind::kDirectory
                                                 : TreeEntryKind::kOther;
      }
      // Links to directories are never queued, so no loop of links can make the walk run forever.
      if (entry.kind == TreeEntryKind::kDirectory) pending.emplace_back(walk->path(), entry.name + "/");
      entries->push_back(std::move(entry));
    }
    if (code) {
      *error = "cannot read the directory " + Quoted(directory.string()) + ": " + code.message();
      return false;
    }
  }
  std::sort(entries->begin(), entries->end(),
            [](const TreeEntry& a, const TreeEntry& b) { return a.name < b.name; });
  return true;
}

bool CountsAsFile(TreeEntryKind kind, bool in_new_tree) {
  return kind == TreeEntryKind::kFile || kind == TreeEntryKind::kLinkToFile ||
         (kind == TreeEntryKind::kLinkOutOfTree && !in_new_tree);
}

}  // namespace trelvan
