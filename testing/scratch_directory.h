// A fresh directory for one test, removed with everything in it when the
// test is done. Names inside it are given relative to it.
#ifndef TRELVAN_TESTING_SCRATCH_DIRECTORY_H_
#define TRELVAN_TESTING_SCRATCH_DIRECTORY_H_

#include <string>

namespace trelvan {

class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // Host path of a name inside the directory (empty: the directory itself).
  std::string Host(const std::string& name = "") const;
  // The same place in DOS syntax, as the program is given it.
  std::string Dos(const std::string& name = "") const;

  // Writes bytes to the named file (making its directories); returns its
  // host path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // The file's bytes; empty when it cannot be read.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string host_;
};

}  // namespace trelvan

#endif  // TRELVAN_TESTING_SCRATCH_DIRECTORY_H_
