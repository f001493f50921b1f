#include "install/checked_results.h"

#include <algorithm>
#include <vector>

#include "console/messages.h"
#include "console/path_string.h"
#include "delta/staging.h"
#include "install/file_ops.h"
#include "platform/scratch.h"
#include "platform/sync_ahead.h"

namespace trelvan {
namespace {

struct CheckedResult {
  ResultOrigin origin;
  ResultFile result;
  FileIdentity identity;  // of a named result, as it was kept
};

bool g_keep = false;
// In the order of their entries; those before g_next_take are gone.
std::vector<CheckedResult> g_results;
size_t g_next_take = 0;
int64_t g_kept_bytes = 0;        // of the named results
int64_t g_open_results = 0;      // unnamed results held open
int64_t g_open_result_limit = -1;  // found at the first need
int32_t g_next_kept_number = 0;  // where the look for a free kept name goes on

// How many taken names a kept result passes over before it gives up.
constexpr int kKeptNameTries = 100;

// Descriptors left for everything else the run opens at once.
constexpr int64_t kOtherOpenFiles = 64;

// Moves the result to a kept name of its own in its directory, the run's
// own in the temp directory: KVQ<n>.KEPT. False when no such name is free
// or fits.
bool MoveToKeptName(const std::string& result_path, std::string* kept_path) {
  const std::string directory = DirectoryOf(result_path);
  for (int tries = 0; tries < kKeptNameTries; ++tries) {
    *kept_path = directory + "KVQ" + IntToText(g_next_kept_number++) + ".KEPT";
    if (kept_path->size() > kMaxTextLength) return false;
    if (RenameScratchFile(result_path, *kept_path)) return true;
  }
  return false;
}

bool IdentityOfPath(const std::string& path, FileIdentity* identity) {
  File file;
  if (!OpenFile(path, &file)) return false;
  const bool known = IdentityOf(file, identity);
  CloseFile(&file);
  return known;
}

// Keeps a named result under a kept name, if the temp directory can spare
// the room; *path follows the file.
bool KeepNamedResult(CheckedResult* kept, std::string* path) {
  if (!IdentityOfPath(*path, &kept->identity)) return false;
  const int64_t free_space = FreeSpace(g_temp_directory);
  if (free_space < 0 || 4 * (g_kept_bytes + kept->identity.size) > free_space + g_kept_bytes) {
    return false;
  }
  if (!MoveToKeptName(*path, &kept->result.path)) return false;
  *path = kept->result.path;
  // Taken again after the move, which is a change of the file's status.
  if (!IdentityOfPath(kept->result.path, &kept->identity)) return false;
  g_kept_bytes += kept->identity.size;
  return true;
}

void Drop(CheckedResult* kept) {
  if (kept->result.path.empty()) {
    ForgetSyncAhead(kept->result.file);
    CloseFile(&kept->result.file);
    --g_open_results;
  } else {
    RemoveFile(kept->result.path);
    g_kept_bytes -= kept->identity.size;
  }
}

// A named result is still the file that was kept; nothing but this run can
// reach an unnamed one.
bool StillAsKept(const CheckedResult& kept) {
  if (kept.result.path.empty()) return true;
  FileIdentity now;
  return IdentityOfPath(kept.result.path, &now) && now == kept.identity;
}

}  // namespace

void KeepCheckedResults(bool keep) { g_keep = keep; }

bool CheckedResultsKept() { return g_keep; }

void DiscardCheckedResults() {
  for (size_t i = g_next_take; i < g_results.size(); ++i) Drop(&g_results[i]);
  g_results.clear();
  g_next_take = 0;
  g_kept_bytes = 0;
  g_open_results = 0;
  g_next_kept_number = 0;
}

void LimitResultsKeptBeside(int64_t count) { g_open_result_limit = count; }

bool MayKeepResultBeside() {
  if (!g_keep) return false;
  if (g_open_result_limit < 0) {
    g_open_result_limit = std::max<int64_t>(0, OpenFileLimit() / 2 - kOtherOpenFiles);
  }
  return g_open_results < g_open_result_limit;
}

std::vector<const File*> ResultsKeptBeside() {
  std::vector<const File*> files;
  for (size_t i = g_next_take; i < g_results.size(); ++i) {
    if (g_results[i].result.path.empty()) files.push_back(&g_results[i].result.file);
  }
  return files;
}

bool KeepCheckedResult(const ResultOrigin& origin, ResultFile* result) {
  if (!g_keep) return false;
  CheckedResult kept{origin, ResultFile(), {}};
  if (result->path.empty()) {
    if (!MayKeepResultBeside()) return false;
    kept.result.file = std::move(result->file);
    *result = ResultFile();
    ++g_open_results;
  } else {
    if (!KeepNamedResult(&kept, &result->path)) return false;
    *result = ResultFile();
  }
  g_results.push_back(std::move(kept));
  return true;
}

bool TakeCheckedResult(const ResultOrigin& origin, ResultFile* result) {
  // Entries are taken in the order they were kept; a kept result that an
  // entry before this one did not take is of no more use.
  while (g_next_take < g_results.size() &&
         g_results[g_next_take].origin.entry_index < origin.entry_index) {
    Drop(&g_results[g_next_take++]);
  }
  if (g_next_take == g_results.size() ||
      g_results[g_next_take].origin.entry_index != origin.entry_index) {
    return false;
  }
  CheckedResult* kept = &g_results[g_next_take++];
  const bool fits = kept->origin.starting_step == origin.starting_step &&
                    kept->origin.source_path == origin.source_path &&
                    kept->origin.source == origin.source && StillAsKept(*kept);
  if (!fits) {
    Drop(kept);
    return false;
  }
  if (kept->result.path.empty()) {
    --g_open_results;
  } else {
    g_kept_bytes -= kept->identity.size;
  }
  *result = std::move(kept->result);
  return true;
}

}  // namespace trelvan
