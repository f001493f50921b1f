// Runs of the real binary under strace, for tests of what the program asks
// of the system and in which order (which files it syncs before it renames,
// where it makes its temporary files).
#ifndef TRELVAN_TESTING_SYSTEM_CALL_TRACE_H_
#define TRELVAN_TESTING_SYSTEM_CALL_TRACE_H_

#include <string>
#include <vector>

#include "testing/terminal_harness.h"

namespace trelvan {

// True when strace is there to run.
bool CanTraceSystemCalls();

// Runs run with strace following every process it starts and tracing the
// named calls ("fsync,rename"), descriptors shown with their paths (strace
// -y), under a pseudo-terminal or as runner runs it (RunWithoutTerminal).
// The trace's lines, in the order the calls were made, go to *lines.
RunResult RunTraced(ProgramRun run, const std::string& calls, std::vector<std::string>* lines,
                    RunResult (*runner)(const ProgramRun&) = RunUnderTerminal);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_SYSTEM_CALL_TRACE_H_
