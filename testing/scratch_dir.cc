/*
 * ScratchDir owns a fresh directory under /tmp for its lifetime and maps relative names to host
 * and DOS paths through Host. Its helpers write, read and inspect files there. The destructor
 * restores owner write on every entry, so removal succeeds even where a test made things
 * read-only.
 */
#include "testing/scratch_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/path.h"

namespace trelvan {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  char name[] = "/tmp/trelvan-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = name;
}

ScratchDir::~ScratchDir() {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root_, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Deleting an entry needs write permission on its directory, so a read-only directory would
    // keep its contents; all errors are ignored.
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
  }
  fs::remove_all(root_, error);
}

std::string ScratchDir::Host(const std::string& name) const {
  return name.empty() ? root_ : root_ + "/" + name;
}

std::string ScratchDir::Dos(const std::string& name) const { return DosPathFromHost(Host(name)); }

void ScratchDir::Put(const std::string& name, const std::string& content) const {
  fs::create_directories(fs::path(Host(name)).parent_path());
  std::ofstream(Host(name), std::ios::binary | std::ios::trunc) << content;
}

std::string ScratchDir::Get(const std::string& name) const {
  std::ifstream in(Host(name), std::ios::binary);
  // A missing file gives an empty string, since the stream yields no bytes.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ScratchDir::Exists(const std::string& name) const {
  struct stat status;
  // lstat does not follow links, so a link whose target is gone still counts.
  return lstat(Host(name).c_str(), &status) == 0;
}

void ScratchDir::MakeReadOnly(const std::string& name) const {
  // 0444 takes every write bit away, not only the owner's.
  chmod(Host(name).c_str(), 0444);
}

std::string ScratchDir::ModifiedText(const std::string& name) const {
  struct stat status;
  if (stat(Host(name).c_str(), &status) != 0) return "missing";
  struct tm local;
  localtime_r(&status.st_mtime, &local);
  char text[32];
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::vector<std::string> ScratchDir::Files(const std::string& name) const {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(Host(name), error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_directory()) files.push_back(fs::relative(it->path(), Host(name)).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace trelvan
