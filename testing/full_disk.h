// Running program code against a disk that fills up, and the console line of
// a fatal message to compare with what a run showed.
#ifndef TRELVAN_TESTING_FULL_DISK_H_
#define TRELVAN_TESTING_FULL_DISK_H_

#include <functional>
#include <string>

#include "testing/in_process.h"

namespace trelvan {

// Runs body in a child process whose files may grow to at most
// file_size_limit bytes: a write past it fails, as on a full disk. The
// outcome holds the child's exit and its console; exited is false when body
// returned.
InProcessOutcome RunWithFileSizeLimit(long file_size_limit, const std::function<void()>& body);

// The console line that fatal message index shows, placeholders expanded as
// they stand now.
std::string FatalLine(int index);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_FULL_DISK_H_
