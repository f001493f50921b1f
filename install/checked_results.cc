#include "install/checked_results.h"

#include <vector>

#include "delta/staging.h"
#include "install/file_ops.h"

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
}

bool KeepCheckedResult(const ResultOrigin& origin, const std::string& result_path) {
  if (!g_keep) return false;
  CheckedResult result{origin, result_path, {}};
  if (!IdentityOfPath(result_path, &result.identity)) return false;
  const int64_t free_space = FreeSpace(g_temp_directory);
  if (free_space < 0 || 4 * (g_kept_bytes + result.identity.size) > free_space + g_kept_bytes) {
    return false;
  }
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
