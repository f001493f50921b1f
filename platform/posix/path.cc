#include "platform/path.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

namespace trelvan {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EntryExists(const std::string& host_path) {
  struct stat status;
  return lstat(host_path.c_str(), &status) == 0;
}

// The name of an entry of directory that equals name but for the case of
// ASCII letters; the smallest such name when there are several, so the
// choice does not depend on the listing order. False when there is none.
bool FindCaseInsensitive(const std::string& directory, const std::string& name,
                         std::string* found) {
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return false;
  bool any = false;
  while (struct dirent* entry = readdir(dir)) {
    if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
    if (!any || found->compare(entry->d_name) > 0) *found = entry->d_name;
    any = true;
  }
  closedir(dir);
  return any;
}

// Appends one level to a host path, resolving its case when no entry of
// exactly that name exists (unless exact is set).
void AppendLevel(const std::string& level, bool exact, std::string* host_path) {
  std::string prefix = *host_path;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (exact || level == "." || level == ".." || EntryExists(prefix + level)) {
    *host_path = prefix + level;
    return;
  }
  std::string found;
  std::string directory = prefix.empty() ? "." : prefix;
  *host_path = prefix + (FindCaseInsensitive(directory, level, &found) ? found : level);
}

}  // namespace

bool DriveRoot(char letter, std::string* host_directory) {
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'C' || upper > 'Z') return false;
  std::string variable = std::string("TRELVAN_DRIVE_") + upper;
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && *value != '\0') {
    *host_directory = value;
    return true;
  }
  if (upper != 'C') return false;
  *host_directory = "/";
  return true;
}

// HostPath, with the last level taken exactly as given when last_exact.
bool ResolvePath(const std::string& dos_path, bool last_exact, std::string* host_path) {
  if (dos_path.empty() || dos_path.find('\0') != std::string::npos) return false;
  size_t i = 0;
  std::string result;
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(dos_path[0]))) {
    if (!DriveRoot(dos_path[0], &result)) return false;
    i = 2;
  } else if (IsSeparator(dos_path[0])) {
    result = "/";
  }
  while (i < dos_path.size()) {
    while (i < dos_path.size() && IsSeparator(dos_path[i])) ++i;
    size_t end = i;
    while (end < dos_path.size() && !IsSeparator(dos_path[end])) ++end;
    size_t next = end;
    while (next < dos_path.size() && IsSeparator(dos_path[next])) ++next;
    const bool last = next == dos_path.size();
    if (end > i) AppendLevel(dos_path.substr(i, end - i), last_exact && last, &result);
    i = end;
  }
  if (IsSeparator(dos_path.back()) && (result.empty() || result.back() != '/')) result += '/';
  if (result.empty()) result = ".";
  *host_path = result;
  return true;
}

bool HostPath(const std::string& dos_path, std::string* host_path) {
  return ResolvePath(dos_path, false, host_path);
}

bool HostPathOfOwnName(const std::string& dos_path, std::string* host_path) {
  return ResolvePath(dos_path, true, host_path);
}

}  // namespace trelvan
