// Results that a check pass has verified, kept for the apply pass that
// follows, so that it installs them instead of rebuilding them from the
// same sources.
#ifndef TRELVAN_INSTALL_CHECKED_RESULTS_H_
#define TRELVAN_INSTALL_CHECKED_RESULTS_H_

#include <string>
#include <vector>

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

// A verified new version: a file in the temp directory named by path, or,
// with path empty, an unnamed file beside its target, open in file, that
// no other program can reach.
struct ResultFile {
  std::string path;
  File file;
};

// Whether check passes keep their results; set when an apply pass follows.
void KeepCheckedResults(bool keep);

// Whether check passes keep their results (see KeepCheckedResults).
bool CheckedResultsKept();

// Drops every kept result, deleting or closing its file. A check pass
// starts with this.
void DiscardCheckedResults();

// True when results are kept and one more may be kept open beside its
// target: the number held open stays well below what the process may open,
// or below the bound that LimitResultsKeptBeside set.
bool MayKeepResultBeside();

// Sets how many results may be kept open beside their targets at once
// (a negative count: half what the process may open, less a margin, as by
// default).
void LimitResultsKeptBeside(int64_t count);

// The files of the results kept open beside their targets, in the order of
// their entries.
std::vector<const File*> ResultsKeptBeside();

// Keeps the verified result for the apply pass; *result is left empty.
// A named one moves to a name of its own in the temp directory that no
// entry of a patch can write. False, with *result as it was (a named one
// then at its new name when it got one), when results are not kept, when a
// named result cannot be told or no kept name is free, or when keeping it
// would take more than a quarter of the space left on the temp directory's
// file system; the caller then deletes or closes it.
bool KeepCheckedResult(const ResultOrigin& origin, ResultFile* result);

// The kept result of the entry when it came from the same origin and is
// still as it was kept: true with it handed over in *result, for the
// caller to delete or close after use. A kept result that does not fit is
// dropped, and false returned.
bool TakeCheckedResult(const ResultOrigin& origin, ResultFile* result);

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_CHECKED_RESULTS_H_
