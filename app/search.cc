#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/run.h"
#include "console/messages.h"
#include "console/output.h"
#include "console/run_settings.h"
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

// What the walk learns from the container before it starts.
// Tree mode: the longest member or step name. A probe joins it to the
// candidate, so a candidate whose joined paths would not fit in a path
// string is passed over instead of ending the run.
size_t g_longest_name = 0;
// Single-file mode: the source sizes of the steps. The probe fails on any
// other size, so a file of another size is passed over on the listing's
// word, without opening it.
std::vector<uint32_t> g_source_sizes;
// Tree mode: the member and step names of the first patched-file entry. The
// probe fails at that entry in a directory that holds none of them, so such
// a directory is passed over after one look for each name. Empty when the
// container has no patched-file entry (the probe then passes everywhere).
std::vector<std::string> g_first_entry_names;

// The names the current entry looks for in a candidate directory.
void NoteFirstEntryNames() {
  g_first_entry_names.push_back(g_entry.member_name);
  for (int i = 0; i < g_entry.header.step_count; ++i) {
    const std::string& name = g_entry.steps[i].name;
    if (std::find(g_first_entry_names.begin(), g_first_entry_names.end(), name) ==
        g_first_entry_names.end()) {
      g_first_entry_names.push_back(name);
    }
  }
}

void LearnFromContainer() {
  // Reading an entry joins its names to the destination; the walk replaces
  // the paths with each candidate anyway.
  g_settings.source_path = ".";
  g_settings.destination_path = ".";
  g_longest_name = 0;
  g_source_sizes.clear();
  g_first_entry_names.clear();
  SeekFile(&g_container.patch_file, g_container.first_entry_position);
  for (uint8_t kind = ReadNextEntry(); kind != kEndMarker; kind = ReadNextEntry()) {
    g_longest_name = std::max(g_longest_name, g_entry.member_name.size());
    if (kind == kEmbeddedFileEntry) {
      PassOverEmbeddedFile();
      continue;
    }
    for (int i = 0; i < g_entry.header.step_count; ++i) {
      g_source_sizes.push_back(g_entry.steps[i].record.source_size);
      g_longest_name = std::max(g_longest_name, g_entry.steps[i].name.size());
    }
    if (!g_container.tree_mode) return;
    if (g_first_entry_names.empty()) NoteFirstEntryNames();
  }
}

bool CandidateFits(const std::string& path, const std::string& name) {
  size_t length = path.size() + name.size();
  if (g_container.tree_mode) length += 1 + g_longest_name;
  return length <= kMaxPathLength;
}

bool SizeCanMatch(const Listing& listing, const std::string& name) {
  int64_t size = 0;
  if (!ListedFileSize(listing, name, &size)) return false;
  return std::find(g_source_sizes.begin(), g_source_sizes.end(), size) != g_source_sizes.end();
}

bool HoldsFirstEntryName(const std::string& directory) {
  if (g_first_entry_names.empty()) return true;
  for (const std::string& name : g_first_entry_names) {
    if (PathExists(directory + "\\" + name)) return true;
  }
  return false;
}

// Makes path the source and the destination, probes it silently and asks
// the user when the patch applies.
bool TryCandidate(const std::string& path) {
  g_settings.source_path = path;
  g_settings.destination_path = path;
  return ApplyEntries(true, true) && ConfirmTarget(path);
}

// The candidates among the entries of path, in listing order. A directory
// on another file system than its parent may be a pseudo one, whose files
// are not looked at.
bool ScanCandidates(const std::string& path, Listing* listing) {
  DirectoryEntry entry;
  while (NextEntry(listing, &entry)) {
    if (entry.is_hidden || entry.is_directory != g_container.tree_mode) continue;
    if (!CandidateFits(path, entry.name)) continue;
    if (!entry.is_directory && !SizeCanMatch(*listing, entry.name)) continue;
    const std::string candidate = path + entry.name;
    if (entry.is_directory && entry.id.device != listing->id.device &&
        IsPseudoFileSystem(candidate)) {
      continue;
    }
    if (entry.is_directory && !HoldsFirstEntryName(candidate)) continue;
    if (TryCandidate(candidate)) return true;
  }
  return false;
}

// Each subdirectory of path not entered before, one level deeper.
bool ScanSubdirectories(const std::string& path, int depth, Listing* listing) {
  RewindListing(listing);
  DirectoryEntry entry;
  while (NextEntry(listing, &entry)) {
    if (entry.is_hidden || !entry.is_directory) continue;
    if (path.size() + entry.name.size() + 1 > kMaxPathLength) continue;
    if (!g_entered_directories.insert(entry.id).second) continue;
    const std::string subdirectory = path + entry.name + "\\";
    if (ScanDirectory(subdirectory, depth + 1, static_cast<int>(path.size()))) return true;
  }
  return false;
}

}  // namespace

void SearchForTarget() {
  PrintMessage(kScanning);
  LearnFromContainer();
  if (ScanDirectory(".\\", 0, 0)) return;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string root = std::string(1, letter) + ":\\";
    g_entered_directories.clear();
    DirectoryId root_id;
    if (GetDirectoryId(root, &root_id)) g_entered_directories.insert(root_id);
    if (ScanDirectory(root, 1, 0)) return;
  }
  FatalMessage(kTargetNotFound);
}

bool ScanDirectory(const std::string& path, int depth, int shown_length) {
  const std::string shown = path.substr(std::min<size_t>(shown_length, path.size()));
  StdoutWrite(shown);

  // One listing serves the candidates and then, started over, the descent.
  Listing listing;
  OpenListing(path, &listing);
  bool found = ScanCandidates(path, &listing);
  if (!found && depth > 0) found = ScanSubdirectories(path, depth, &listing);
  CloseListing(&listing);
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
