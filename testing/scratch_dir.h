// A fresh host directory for one test, with small helpers to lay out and
// inspect files in it by relative host name ("SUB/FILE.DAT").
#ifndef TRELVAN_TESTING_SCRATCH_DIR_H_
#define TRELVAN_TESTING_SCRATCH_DIR_H_

#include <string>
#include <vector>

namespace trelvan {

class ScratchDir {
 public:
  ScratchDir();   // under /tmp, empty
  ~ScratchDir();  // removed with everything in it, read-only files included
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& root() const { return root_; }
  std::string Host(const std::string& name) const;  // host path of name
  std::string Dos(const std::string& name) const;   // the same in DOS syntax

  // Writes content to name, making its directories.
  void Put(const std::string& name, const std::string& content) const;
  std::string Get(const std::string& name) const;
  bool Exists(const std::string& name) const;  // any kind of entry
  void MakeReadOnly(const std::string& name) const;
  // Modification time of name in local time, "1999-12-31 23:59:58".
  std::string ModifiedText(const std::string& name) const;
  // Every file below directory name (all of it by default), as relative
  // names with "/", sorted.
  std::vector<std::string> Files(const std::string& name = "") const;

 private:
  std::string root_;
};

}  // namespace trelvan

#endif  // TRELVAN_TESTING_SCRATCH_DIR_H_
