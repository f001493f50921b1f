#include "maker/not_carried.h"

#include <algorithm>
#include <set>

#include "maker/name_text.h"
namespace trelvan {

namespace {

// A name as the patch writes it, quoted.
std::string Named(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return "\"" + name + "\"";
}

// Files of the older trees that the new tree has no entry of: the applier
// removes nothing, so users keep them (a moved file too, at its old place).
void AddDeletedFiles(const std::vector<std::vector<TreeEntry>>& older,
                     const std::vector<TreeEntry>& newest, std::vector<std::string>* lines) {
  std::set<std::string> named;  // upper case: the applier matches names so
  for (const TreeEntry& entry : newest) named.insert(UpperCase(entry.name));
  for (const std::vector<TreeEntry>& tree : older) {
    for (const TreeEntry& entry : tree) {
      if (!CountsAsFile(entry.kind, false) || !named.insert(UpperCase(entry.name)).second) continue;
      lines->push_back(Named(entry.name) + " is not in the new tree; users keep their copy");
    }
  }
}

// Every directory that holds name, at any depth.
void AddParents(const std::string& name, std::set<std::string>* parents) {
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    parents->insert(name.substr(0, slash));
  }
}

// Directories of the new tree that hold no file at any depth and no other
// directory, where an older tree lacks them: no entry makes them (making
// the deepest ones makes those above them).
void AddEmptyDirectories(const std::vector<std::vector<TreeEntry>>& older,
                         const std::vector<TreeEntry>& newest, std::vector<std::string>* lines) {
  std::set<std::string> holding;
  for (const TreeEntry& entry : newest) {
    if (CountsAsFile(entry.kind, true) || entry.kind == TreeEntryKind::kDirectory) {
      AddParents(entry.name, &holding);
    }
  }
  std::vector<std::set<std::string>> older_directories(older.size());  // upper case
  for (size_t t = 0; t < older.size(); ++t) {
    for (const TreeEntry& had : older[t]) {
      if (had.kind == TreeEntryKind::kDirectory || had.kind == TreeEntryKind::kLinkToDirectory) {
        older_directories[t].insert(UpperCase(had.name));
      }
    }
  }
  for (const TreeEntry& entry : newest) {
    if (entry.kind != TreeEntryKind::kDirectory || holding.count(entry.name)) continue;
    const std::string upper = UpperCase(entry.name);
    bool everywhere = std::all_of(older_directories.begin(), older_directories.end(),
                                  [&](const std::set<std::string>& had) { return had.count(upper) > 0; });
    if (!everywhere) lines->push_back(Named(entry.name) + " is an empty directory; it is not made");
  }
}

// What is said of an entry of the new tree that is no file of its own;
// empty for a file or a directory.
std::string AsEntry(const TreeEntry& entry) {
  const std::string name = Named(entry.name);
  switch (entry.kind) {
    case TreeEntryKind::kFile:
    case TreeEntryKind::kDirectory:
      return "";
    case TreeEntryKind::kLinkToFile:
      return name + " is a link; the patch carries a copy of the file it leads to";
    case TreeEntryKind::kLinkOutOfTree:
      return name + " is a link out of the tree, to \"" + entry.leads_to + "\"; it is left out";
    case TreeEntryKind::kLinkToDirectory:
      return name + " is a link to a directory; it is left out";
    case TreeEntryKind::kLinkToOther:
      return name + " is a link to neither a file nor a directory; it is left out";
    case TreeEntryKind::kDanglingLink:
      return name + " is a link that leads nowhere; it is left out";
    case TreeEntryKind::kOther:
      return name + " is neither a file, a directory nor a link; it is left out";
  }
  return "";
}

}  // namespace

std::vector<std::string> NotCarried(const std::vector<std::vector<TreeEntry>>& older,
                                    const std::vector<TreeEntry>& newest,
                                    const std::vector<std::string>& executable) {
  std::vector<std::string> lines;
  AddDeletedFiles(older, newest, &lines);
  AddEmptyDirectories(older, newest, &lines);
  for (const TreeEntry& entry : newest) {
    std::string line = AsEntry(entry);
    if (!line.empty()) lines.push_back(line);
  }
  for (const std::string& member : executable) {
    lines.push_back(Named(member) +
                    " is executable; a patch carries no permissions (a user's copy keeps its "
                    "own, a new file gets the default)");
  }
  return lines;
}

}  // namespace trelvan
