#include "install/checked_results.h"

#include <vector>

#include "console/messages.h"
#include "console/path_string.h"
#include "delta/staging.h"
#include "install/file_ops.h"
#include "platform/scratch.h"

namespace trelvan {
namespace {

struct CheckedResult {
  ResultOrigin origin;
  std::string path;
  FileIdentity identity;
};

bool g_keep = false;
std::vector<CheckedResult> g_results;
int64_t g_kept_bytes = 0;
int32_t g_next_kept_number = 0;  // where the look for a free kept name goes on

// How many taken names a kept result passes over before it gives up.
constexpr int kKeptNameTries = 100;

// Moves the result to a kept name of its own in the temp directory: KVQ<n>.KEPT,
// an extension longer than any DOS name has, so that no entry of any patch
// can ever write that name. False when no such name is free or fits.
bool MoveToKeptName(const std::string& result_path, std::string* kept_path) {
  for (int tries = 0; tries < kKeptNameTries; ++tries) {
    *kept_path = g_temp_directory + "KVQ" + IntToText(g_next_kept_number++) + ".KEPT";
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

}  // namespace

void KeepCheckedResults(bool keep) { g_keep = keep; }

void DiscardCheckedResults() {
  for (const CheckedResult& result : g_results) RemoveFile(result.path);
  g_results.clear();
  g_kept_bytes = 0;
  g_next_kept_number = 0;
}

bool KeepCheckedResult(const ResultOrigin& origin, std::string* result_path) {
  if (!g_keep) return false;
  CheckedResult result{origin, std::string(), {}};
  if (!IdentityOfPath(*result_path, &result.identity)) return false;
  const int64_t free_space = FreeSpace(g_temp_directory);
  if (free_space < 0 || 4 * (g_kept_bytes + result.identity.size) > free_space + g_kept_bytes) {
    return false;
  }
  if (!MoveToKeptName(*result_path, &result.path)) return false;
  *result_path = result.path;
  // Taken again after the move, which is a change of the file's status.
  if (!IdentityOfPath(result.path, &result.identity)) return false;
  g_kept_bytes += result.identity.size;
  g_results.push_back(result);
  return true;
}

bool TakeCheckedResult(const ResultOrigin& origin, std::string* result_path) {
  for (size_t i = 0; i < g_results.size(); ++i) {
    const CheckedResult result = g_results[i];
    if (result.origin.entry_index != origin.entry_index) continue;
    g_results.erase(g_results.begin() + static_cast<std::ptrdiff_t>(i));
    g_kept_bytes -= result.identity.size;
    FileIdentity now;
    if (result.origin.starting_step == origin.starting_step &&
        result.origin.source_path == origin.source_path && result.origin.source == origin.source &&
        IdentityOfPath(result.path, &now) && now == result.identity) {
      *result_path = result.path;
      return true;
    }
    RemoveFile(result.path);
    return false;
  }
  return false;
}

}  // namespace trelvan
