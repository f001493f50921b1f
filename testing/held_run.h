// Runs of the real binary held at one of its own functions, under gdb,
// while another program acts on the host: how a run meets a change made at
// that very instant (a file swapped, a source rewritten), with no reliance
// on timing.
#ifndef TRELVAN_TESTING_HELD_RUN_H_
#define TRELVAN_TESTING_HELD_RUN_H_

#include <string>
#include <vector>

#include "testing/terminal_harness.h"

namespace trelvan {

// Where the run is held, and what happens meanwhile.
struct Hold {
  std::string function;     // a function of the program, "trelvan::Name"
  int calls_passed = 0;     // calls that run on before the one held
  bool on_return = false;   // held once that call returns, not as it starts
  std::string command;      // a shell command run while the run is held
};

// True when gdb is there to hold runs with.
bool CanHoldRuns();

// Runs run (the built trelvan) under gdb, held once as hold says, under a
// pseudo-terminal. The exit code is the program's; gdb's own lines go to
// standard output. launcher, when given, is a program with its arguments
// that starts gdb in turn ("/usr/bin/prlimit", "--nofile=100:100").
RunResult RunHeld(ProgramRun run, const Hold& hold,
                  const std::vector<std::string>& launcher = {});

}  // namespace trelvan

#endif  // TRELVAN_TESTING_HELD_RUN_H_
