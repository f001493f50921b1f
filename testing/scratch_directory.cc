/*
 * Gives each test its own directory under the host's temp directory, maps names inside it to host
 * or DOS paths, and deletes it with everything in it on destruction. Only the constructor sets
 * host_. Every other method goes through Host, which joins a relative name to host_ with a slash.
 */
#include "testing/scratch_directory.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/path.h"

namespace trelvan {

// A new directory of a random name in the host's temp directory, made by
// this call alone.
ScratchDirectory::ScratchDirectory() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    // The name is the prefix plus 16 hex digits of one 64-bit draw, 24 characters, well within the
    // buffer.
    std::snprintf(name, sizeof(name), "trelvan-%016llx",
                  static_cast<unsigned long long>(random()));
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    // False means the name is already taken, so another draw is tried; after 100 taken names the
    // constructor throws.
    if (std::filesystem::create_directory(path)) {
      host_ = path.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch directory");
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // Tests may leave read-only files behind; give write permission back first.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host_, ignored)) {
    // Errors go to ignored rather than being thrown. Adding owner permissions lets remove_all
    // enter and empty directories that a test made read-only.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(host_, ignored);
}

std::string ScratchDirectory::Host(const std::string& name) const {
  return name.empty() ? host_ : host_ + "/" + name;
}

std::string ScratchDirectory::Dos(const std::string& name) const {
  return DosPathFromHost(Host(name));
}

std::string ScratchDirectory::Write(const std::string& name, const std::string& bytes) const {
  std::filesystem::path path = Host(name);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path.string();
}

std::string ScratchDirectory::Read(const std::string& name) const {
  std::ifstream in(Host(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool ScratchDirectory::Exists(const std::string& name) const {
  return std::filesystem::exists(Host(name));
}

}  // namespace trelvan
