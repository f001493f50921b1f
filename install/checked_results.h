// Results that a check pass has verified, kept in the temp directory for the
// apply pass that follows, so that it installs them instead of rebuilding
// them from the same sources.
#ifndef TRELVAN_INSTALL_CHECKED_RESULTS_H_
#define TRELVAN_INSTALL_CHECKED_RESULTS_H_

#include <string>

#include "platform/file.h"

namespace trelvan {

// Where a verified result came from: the entry (its place in the pass), the
// step its chain started at, and that step's source as it was.
struct ResultOrigin {
  int entry_index = 0;
  int starting_step = 0;
  std::string source_path;
  FileIdentity source;
};

// Whether check passes keep their results; set when an apply pass follows.
void KeepCheckedResults(bool keep);

// Drops every kept result, deleting its file. A check pass starts with this.
void DiscardCheckedResults();

// Keeps the verified result at *result_path for the apply pass, under a
// name of its own in the temp directory that no entry of a patch can write;
// *result_path follows the file. False, with nothing kept, when results are
// not kept, when the result's file cannot be told or no kept name is free,
// or when keeping it would take more than a quarter of the space left on
// the temp directory's file system; the caller then deletes the file at
// *result_path.
bool KeepCheckedResult(const ResultOrigin& origin, std::string* result_path);

// The kept result of the entry when it came from the same origin and is
// still as it was kept: true with its path in *result_path, handed over to
// the caller, who deletes it after use. A kept result that does not fit is
// deleted, and false returned.
bool TakeCheckedResult(const ResultOrigin& origin, std::string* result_path);

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_CHECKED_RESULTS_H_
