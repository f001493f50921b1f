// What the process holds in memory, as Linux tells it in /proc/self: for
// tests and benchmarks that bound a run's memory. Elsewhere every figure is
// -1 and the peak cannot be reset.
#ifndef TRELVAN_TESTING_PROCESS_MEMORY_H_
#define TRELVAN_TESTING_PROCESS_MEMORY_H_

#include <cstdint>
#include <string>

namespace trelvan {

// Kilobytes of a /proc/self/status line ("VmHWM:", "VmRSS:"); -1 where
// there is none. The kernel keeps these figures loosely, a few hundred
// kilobytes either way.
int64_t StatusKilobytes(const std::string& key);

// Kilobytes resident, counted page by page (smaps_rollup); -1 where there
// is no such count.
int64_t CountedResidentKilobytes();

// Lets VmHWM start again from the resident size of now; false where it
// cannot.
bool ResetPeakMemory();

}  // namespace trelvan

#endif  // TRELVAN_TESTING_PROCESS_MEMORY_H_
