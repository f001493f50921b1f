#include <algorithm>
#include <set>
#include <string>

#include "app/run.h"
#include "app/run_settings.h"
#include "console/messages.h"
#include "console/output.h"
#include "container/container.h"
#include "container/embedded.h"
#include "container/entry.h"
#include "install/apply.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/path.h"
#include "platform/terminal.h"

namespace trelvan {

namespace {

// Directories entered during the walk of the current drive; a directory
// reached again through a link is passed over.
std::set<DirectoryId> g_entered_directories;

// In tree mode, the longest member or step name of the container: a probe
// joins it to the candidate, so a candidate whose joined paths would not fit
// in a path string is passed over instead of ending the run.
size_t g_longest_name = 0;

size_t LongestNameInContainer() {
  // Reading an entry joins its names to the destination; the walk replaces
  // the paths with each candidate anyway.
  g_settings.source_path = ".";
  g_settings.destination_path = ".";
  size_t longest = 0;
  SeekFile(&g_container.patch_file, g_container.first_entry_position);
  for (uint8_t kind = ReadNextEntry(); kind != kEndMarker; kind = ReadNextEntry()) {
    longest = std::max(longest, g_entry.member_name.size());
    if (kind == kEmbeddedFileEntry) {
      ExtractEmbeddedFile(true);
      continue;
    }
    for (int i = 0; i < g_entry.header.step_count; ++i) {
      longest = std::max(longest, g_entry.steps[i].name.size());
    }
  }
  return longest;
}

bool CandidateFits(const std::string& path, const std::string& name) {
  size_t length = path.size() + name.size();
  if (g_container.tree_mode) length += 1 + g_longest_name;
  return length <= kMaxPathLength;
}

// True when the walk has not been in directory before and may look inside.
bool EnterOnce(const std::string& directory) {
  DirectoryId id;
  return GetDirectoryId(directory, &id) && g_entered_directories.insert(id).second;
}

// Makes path the source and the destination, probes it silently and asks
// the user when the patch applies.
bool TryCandidate(const std::string& path) {
  g_settings.source_path = path;
  g_settings.destination_path = path;
  return ApplyEntries(true, true) && ConfirmTarget(path);
}

// The candidates among the entries of path, in listing order.
bool ScanCandidates(const std::string& path) {
  bool found = false;
  Listing listing;
  OpenListing(path, &listing);
  DirectoryEntry entry;
  while (!found && NextEntry(&listing, &entry)) {
    if (entry.is_hidden || entry.is_directory != g_container.tree_mode) continue;
    if (!CandidateFits(path, entry.name)) continue;
    const std::string candidate = path + entry.name;
    if (entry.is_directory && IsPseudoFileSystem(candidate)) continue;
    found = TryCandidate(candidate);
  }
  CloseListing(&listing);
  return found;
}

// Each subdirectory of path, one level deeper.
bool ScanSubdirectories(const std::string& path, int depth) {
  bool found = false;
  Listing listing;
  OpenListing(path, &listing);
  DirectoryEntry entry;
  while (!found && NextEntry(&listing, &entry)) {
    if (entry.is_hidden || !entry.is_directory) continue;
    if (path.size() + entry.name.size() + 1 > kMaxPathLength) continue;
    const std::string subdirectory = path + entry.name + "\\";
    if (!EnterOnce(subdirectory)) continue;
    found = ScanDirectory(subdirectory, depth + 1, static_cast<int>(path.size()));
  }
  CloseListing(&listing);
  return found;
}

}  // namespace

void SearchForTarget() {
  PrintMessage(kScanning);
  if (g_container.tree_mode) g_longest_name = LongestNameInContainer();
  if (ScanDirectory(".\\", 0, 0)) return;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    g_entered_directories.clear();
    EnterOnce(root);
    if (ScanDirectory(root, 1, 0)) return;
  }
  FatalMessage(kTargetNotFound);
}

bool ScanDirectory(const std::string& path, int depth, int shown_length) {
  const std::string shown = path.substr(std::min<size_t>(shown_length, path.size()));
  StdoutWrite(shown);

  // The kernel's views of itself are never looked into.
  const bool may_look_inside = !IsPseudoFileSystem(path);
  bool found = may_look_inside && ScanCandidates(path);
  if (!found && depth > 0 && may_look_inside) found = ScanSubdirectories(path, depth);
  if (!found && depth <= 0) found = TryCandidate(path);

  const std::string back(shown.size(), '\b');
  StdoutWrite(back + std::string(shown.size(), ' ') + back);
  return found;
}

bool ConfirmTarget(const std::string& path) {
  StdoutWrite(std::string(81, '\b'));
  StdoutWrite(path);
  PrintMessage(kApplyToThis);
  const char key = ReadKey();
  // Without a keyboard no key comes; the answer is no and nothing is echoed.
  StdoutWriteLine(key == '\0' ? std::string() : std::string(1, key));
  return key == 'y';
}

}  // namespace trelvan
