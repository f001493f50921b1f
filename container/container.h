// Opening a patch container: the trailer, the patch header, the info text
// and the backup directory name.
#ifndef TRELVAN_CONTAINER_CONTAINER_H_
#define TRELVAN_CONTAINER_CONTAINER_H_

#include <cstdint>
#include <string>

#include "platform/file.h"

namespace trelvan {

// Filled by OpenPatchContainer and kept for the whole run.
struct ContainerState {
  File patch_file;             // open read-only until the run ends
  bool tree_mode = false;
  std::string info_text;       // at most 1002 bytes, as read
  std::string backup_directory;
  uint32_t first_entry_position = 0;
};

extern ContainerState g_container;

// Opens the file named by the patch name, finds the container through its
// trailer and validates it, shows the info text and waits for a key. Leaves
// the patch file at the first entry. Every failure is fatal (messages 13 to
// 16, and 35 for a tree's backup directory name that this host cannot hold
// or that names a file of the run's own, console/name_rules.h).
void OpenPatchContainer();

// OpenPatchContainer without showing anything or waiting: opens, finds and
// validates the container and fills the container state (closing a patch
// file still open from before). Leaves the patch file at the first entry.
// Every failure is fatal, with the same messages.
void ReadPatchContainer();

// Shows an info text on the console: a 0 byte is a line break, "#%" ends
// what is shown; a text that does not end at "#%" is followed by one more
// line break.
void ShowInfoText(const std::string& info_text);

// Reads one length-prefixed string at the file's position. False, with an
// empty text, when either read fails or comes up short.
bool ReadPrefixedString(File* file, std::string* text);

// True for a name that stays below the directory it is joined to: it does
// not begin with "\" or "/", contains no ":" and no level "..". An empty name
// is tree-relative. A name with a 0 byte names no file and is not.
bool IsTreeRelative(const std::string& name);

// True when the tree-relative name is the tree-relative directory or lies
// inside it: the directory's levels, leaving out empty and "." levels, are
// at least one and begin the name's levels, compared without regard to
// case. A directory without such levels (empty, ".") holds nothing.
bool LiesInside(const std::string& name, const std::string& directory);

}  // namespace trelvan

#endif  // TRELVAN_CONTAINER_CONTAINER_H_
