// The maker's part in the fuzz targets that run a patch it made.
#ifndef TRELVAN_MAKER_FUZZ_PATCH_H_
#define TRELVAN_MAKER_FUZZ_PATCH_H_

#include <string>

#include "maker/patch_maker.h"
#include "testing/fuzz_run.h"

namespace trelvan {

// Makes the patch FuzzPath("P.PAT") from the older version (a file or a
// tree) at FuzzPath(older) to the newer at FuzzPath(newer), smallest as it
// is stored where small_raw; FuzzFailure when the maker refuses.
inline void MakeFuzzPatch(const std::string& older, const std::string& newer, bool tree,
                          bool small_raw) {
  MakerSettings settings;
  settings.output = FuzzPath("P.PAT");
  settings.inputs = {FuzzPath(older), FuzzPath(newer)};
  settings.tree = tree;
  if (tree) settings.backup_name = kDefaultBackupName;
  settings.goal = small_raw ? PatchGoal::kSmallRaw : PatchGoal::kSmallCompressed;
  PatchSizes sizes;
  std::vector<std::string> not_carried;
  std::string error;
  if (!MakePatch(settings, &sizes, &not_carried, &error)) FuzzFailure("no patch made: " + error);
}

}  // namespace trelvan

#endif  // TRELVAN_MAKER_FUZZ_PATCH_H_
