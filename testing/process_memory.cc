#include "testing/process_memory.h"

#include <cstdlib>
#include <fstream>

namespace trelvan {
namespace {

// Kilobytes of the line of file that starts with key, or -1.
int64_t KilobytesIn(const char* file, const std::string& key) {
  std::ifstream lines(file);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  }
  return -1;
}

}  // namespace

int64_t StatusKilobytes(const std::string& key) { return KilobytesIn("/proc/self/status", key); }

int64_t CountedResidentKilobytes() { return KilobytesIn("/proc/self/smaps_rollup", "Rss:"); }

bool ResetPeakMemory() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

}  // namespace trelvan
