// The names a tree patch stores: checked before the patch is begun, all of
// them, so that one run tells every name it refuses and why.
#ifndef TRELVAN_MAKER_TREE_NAMES_H_
#define TRELVAN_MAKER_TREE_NAMES_H_

#include <set>
#include <string>
#include <vector>

namespace trelvan {

// The refusals of one run, one line each.
//
// By default names keep the 8.3 rule of DOS, so that the DOS program can
// apply the patch; with long_names (--long-names) they may be as long as a
// patch holds. Either way they must be names that trelvan on every host
// with long names can hold (platform/host_name.h) and none it gives its
// own files (console/name_rules.h).
class RefusedNames {
 public:
  explicit RefusedNames(bool long_names) : long_names_(long_names) {}

  // Checks a name the patch stores; what tells what it names ("the file").
  // A name is checked once, however often it is given.
  void Check(const std::string& what, const std::string& name);

  // A refusal the caller found, as its line.
  void Refuse(const std::string& line) { lines_.push_back(line); }

  bool any() const { return !lines_.empty(); }

  // Every refusal, a line each, in the order found; when some names broke
  // the 8.3 rule a last line counts them and names --long-names.
  std::string Report() const;

 private:
  bool long_names_;
  std::set<std::string> checked_;
  std::vector<std::string> lines_;
  int not_dos_names_ = 0;
};

}  // namespace trelvan

#endif  // TRELVAN_MAKER_TREE_NAMES_H_
