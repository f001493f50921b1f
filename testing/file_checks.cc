#include "testing/file_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace trelvan {

namespace fs = std::filesystem;

void MakeReadOnly(const ScratchDirectory& dir, const std::string& name) {
  chmod(dir.Host(name).c_str(), 0444);
}

std::string ModifiedText(const ScratchDirectory& dir, const std::string& name) {
  struct stat status;
  if (stat(dir.Host(name).c_str(), &status) != 0) return "missing";
  struct tm local;
  localtime_r(&status.st_mtime, &local);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::vector<std::string> FilesUnder(const ScratchDirectory& dir, const std::string& name) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir.Host(name), error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_directory()) files.push_back(fs::relative(it->path(), dir.Host(name)).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace trelvan
