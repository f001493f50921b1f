#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/path.h"

namespace trelvan {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "trelvanXXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  root_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root_, error)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  fs::remove_all(root_, error);
}

std::string ScratchDir::Host(const std::string& name) const {
  return name.empty() ? root_ : root_ + "/" + name;
}

std::string ScratchDir::Dos(const std::string& name) const { return DosPathFromHost(Host(name)); }

void ScratchDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::ofstream out(Host(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << Host(name);
}

std::vector<uint8_t> ScratchDir::Read(const std::string& name) const {
  std::ifstream in(Host(name), std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read " << Host(name);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void ScratchDir::MakeDir(const std::string& name) const { fs::create_directories(Host(name)); }

std::vector<std::string> ScratchDir::List(const std::string& name) const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(Host(name), error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace trelvan
