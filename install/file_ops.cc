#include "install/file_ops.h"

#include <string_view>

#include "console/messages.h"
#include "platform/file.h"

namespace trelvan {

bool FileExists(const std::string& path) {
  File file;
  if (!OpenFile(path, &file)) return false;
  CloseFile(&file);
  return true;
}

void RemoveFile(const std::string& path) { DeleteFileEvenReadOnly(path); }

void MakeParentDirs(const std::string& path) {
  // Where the innermost directory exists, so does every one above it: each
  // one would fail to be made.
  const std::string directory = DirectoryOf(path);
  if (!directory.empty() && DirectoryExists(directory)) return;
  std::string prefix;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      MakeDirectory(prefix);
      prefix += '\\';
    } else {
      prefix += c;
    }
  }
}

bool DirectoriesCanBeMade(const std::string& path, size_t known_directory) {
  for (size_t i = known_directory + 1; i < path.size(); ++i) {
    if ((path[i] == '\\' || path[i] == '/') && FileExists(path.substr(0, i))) {
      return false;
    }
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  if (separator != std::string::npos) return path.substr(0, separator + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return std::string();
}

std::string NameBeside(const std::string& path, int32_t counter) {
  // Never cut, and not held to the 255 characters of the paths the program
  // is given: a target that fits must not fail for the name beside it.
  return DirectoryOf(path) + "KVQ" + IntToText(counter) + ".SWAP";
}

bool IsNameBeside(const std::string& name) {
  constexpr std::string_view kPrefix = "KVQ", kExtension = ".SWAP";
  if (name.size() <= kPrefix.size() + kExtension.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kExtension)) {
    return false;
  }
  const size_t digits = name.size() - kPrefix.size() - kExtension.size();
  return name.find_first_not_of("0123456789", kPrefix.size()) == kPrefix.size() + digits;
}

std::string FreeNameBeside(const std::string& path) {
  int32_t counter = 0;
  return FreeNameBesideFrom(path, &counter);
}

std::string FreeNameBesideFrom(const std::string& path, int32_t* counter) {
  for (;; ++*counter) {
    std::string candidate = NameBeside(path, *counter);
    if (!OwnNameExists(candidate)) {
      ++*counter;
      return candidate;
    }
  }
}

}  // namespace trelvan
