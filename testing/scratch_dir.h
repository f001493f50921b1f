// A fresh host directory for one test, removed with everything in it.
#ifndef TRELVAN_TESTING_SCRATCH_DIR_H_
#define TRELVAN_TESTING_SCRATCH_DIR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace trelvan {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The host path / the DOS path of name inside the directory ("" for the
  // directory itself).
  std::string Host(const std::string& name = "") const;
  std::string Dos(const std::string& name = "") const;

  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> Read(const std::string& name) const;
  void MakeDir(const std::string& name) const;
  // Names in the directory (or in its subdirectory name), sorted.
  std::vector<std::string> List(const std::string& name = "") const;

 private:
  std::string root_;
};

}  // namespace trelvan

#endif  // TRELVAN_TESTING_SCRATCH_DIR_H_
