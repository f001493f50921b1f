// Making a patch container from older versions and the newest version of a
// file or a directory tree.
#ifndef TRELVAN_MAKER_PATCH_MAKER_H_
#define TRELVAN_MAKER_PATCH_MAKER_H_

#include <string>
#include <utility>
#include <vector>

#include "container/format.h"
#include "maker/step_planner.h"

namespace trelvan {

struct MakerSettings {
  std::string output;               // the patch to write
  std::vector<std::string> inputs;  // older versions in chain order, then the newest
  bool tree = false;                // inputs are directories
  bool self = false;                // write a self-applying program
  std::string applier;              // the trelvan program for self
  std::string info_file;            // empty: no info text
  std::string backup_name;          // tree mode
  bool long_names = false;          // tree mode: names need not keep the 8.3 rule
  bool skip_given = false;          // single-file mode
  SkipRange skip;
  // Tree mode: a member of the new tree and the name its older versions had.
  std::vector<std::pair<std::string, std::string>> renames;
  PatchGoal goal = PatchGoal::kSmallCompressed;
  int threads = 1;  // the patch is the same for any number
  bool progress = false;
};

// The exit code of a run that wrote no patch.
inline constexpr int kExitFailure = 1;

// Oldest number of versions a chain may hold besides the newest.
inline constexpr int kMaxOlderVersions = kMaxSteps;

// What a written patch holds, in bytes.
struct PatchSizes {
  int64_t total = 0;
  int64_t applier = 0;  // the program in front of a self-applying patch
};

// Writes the patch and tells its sizes, and in tree mode what the trees
// hold that the patch cannot carry, one line per item (see not_carried.h).
// False, with *error set (a line for each name refused), on bad input or a
// failure to write; no patch file is left then, nor when std::bad_alloc is
// thrown.
bool MakePatch(const MakerSettings& settings, PatchSizes* sizes,
               std::vector<std::string>* not_carried, std::string* error);

// The backup directory a tree-mode patch names when none is given.
inline constexpr char kDefaultBackupName[] = "BACKUP";

}  // namespace trelvan

#endif  // TRELVAN_MAKER_PATCH_MAKER_H_
