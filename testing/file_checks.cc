/*
 * Inspects and changes files in a test's ScratchDirectory, each helper turning a relative name
 * into its host path through dir.Host. A missing file or directory comes back as a value
 * ("missing", an empty list) rather than an error.
 */
#include "testing/file_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace trelvan {

namespace fs = std::filesystem;

void MakeReadOnly(const ScratchDirectory& dir, const std::string& name) {
  // Sets exactly read for owner, group and others, so every write bit goes, not only the owner's.
  fs::permissions(dir.Host(name), fs::perms::owner_read | fs::perms::group_read |
                                      fs::perms::others_read);
}

std::string ModifiedText(const ScratchDirectory& dir, const std::string& name) {
  struct stat status;
  if (stat(dir.Host(name).c_str(), &status) != 0) return "missing";
  const time_t modified = status.st_mtime;
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", std::localtime(&modified));
  return text;
}

std::vector<std::string> FilesUnder(const ScratchDirectory& dir, const std::string& name) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir.Host(name), error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Directories are skipped, so an empty one leaves no trace, and generic_string gives "/"
    // separators.
    if (!it->is_directory()) files.push_back(fs::relative(it->path(), dir.Host(name)).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace trelvan
