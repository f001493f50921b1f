// Runs of the real binary under strace, for tests of what the program asks
// of the system and in which order (which files it syncs before it renames,
// where it makes its temporary files).
#ifndef TRELVAN_TESTING_SYSTEM_CALL_TRACE_H_
#define TRELVAN_TESTING_SYSTEM_CALL_TRACE_H_

#include <functional>
#include <string>
#include <vector>

#include "testing/terminal_harness.h"

namespace trelvan {

// True when strace is there to run.
bool CanTraceSystemCalls();

// Runs run with strace following every process it starts and tracing the
// named calls ("fsync,rename"), descriptors shown with their paths (strace
// -y), under a pseudo-terminal or as runner runs it (RunWithoutTerminal).
// The trace's lines, in the order the calls were made, go to *lines. A
// non-empty inject is strace's tampering with calls ("poll:retval=0": every
// poll returns at once, as if it had waited in vain).
RunResult RunTraced(ProgramRun run, const std::string& calls, std::vector<std::string>* lines,
                    RunResult (*runner)(const ProgramRun&) = RunUnderTerminal,
                    const std::string& inject = "");

// RunTraced, with strace sending the program signal as it enters the
// ordinal-th call (from 1) of the system call named call in one of its
// threads: SIGKILL ends it before that call is made, SIGSTOP stops it once
// the call is made (until it gets SIGCONT).
RunResult RunSignalledAtCall(ProgramRun run, const std::string& calls, const std::string& call,
                             int ordinal, int signal, std::vector<std::string>* lines);

// Runs run under strace, as runner runs it, and holds the program as it
// returns from its first call of the given name ("close") on the file at
// host path: while it is held, while_held runs (another program's turn at
// that instant), and then the program goes on. *held tells whether the
// program made that call.
RunResult RunHeldAfterCall(ProgramRun run, const std::string& call, const std::string& path,
                           const std::function<void()>& while_held, bool* held,
                           RunResult (*runner)(const ProgramRun&) = RunWithoutTerminal);

// A call of a traced run: the thread that made it, its name, and which call
// of that name by that thread it was (1 for the first; strace counts each
// thread's calls apart).
struct TracedCall {
  std::string thread;
  std::string name;
  int ordinal = 0;
  std::string line;
};

// The calls in the lines of RunTraced, in their order.
std::vector<TracedCall> CallsOf(const std::vector<std::string>& lines);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_SYSTEM_CALL_TRACE_H_
