/*
 * Builds a gdb batch command line that stops the program at a breakpoint, runs a shell command
 * while it is stopped, then lets it continue, and hands the run to RunUnderTerminal.
 */
#include "testing/held_run.h"

#include <unistd.h>

namespace trelvan {
namespace {

constexpr char kDebugger[] = "/usr/bin/gdb";

}  // namespace

bool CanHoldRuns() { return access(kDebugger, X_OK) == 0; }

RunResult RunHeld(ProgramRun run, const Hold& hold, const std::vector<std::string>& launcher) {
  // With the launcher {"/usr/bin/prlimit", "--nofile=100:100"}, prlimit becomes the program, and
  // its arguments come first, followed by the gdb path.
  std::vector<std::string> arguments(launcher.begin() + (launcher.empty() ? 0 : 1),
                                     launcher.end());
  if (!launcher.empty()) arguments.push_back(kDebugger);
  const auto command = [&](const std::string& line) {
    arguments.insert(arguments.end(), {"-ex", line});
  };
  arguments.insert(arguments.end(), {"-nx", "-q", "-batch", "-return-child-result"});
  command("set debuginfod enabled off");
  command("set pagination off");
  command("break " + hold.function);
  // Breakpoint 1 is the only one set, so ignore passes over its first calls_passed hits.
  if (hold.calls_passed > 0) command("ignore 1 " + std::to_string(hold.calls_passed));
  command("run");
  if (hold.on_return) command("finish");
  // Removing the breakpoint lets later calls run on without stopping.
  command("delete");
  command("shell " + hold.command);
  command("continue");
  arguments.insert(arguments.end(), {"--args", TRELVAN_BINARY});
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  run.program = launcher.empty() ? kDebugger : launcher.front();
  run.arguments = arguments;
  run.argument0.clear();
  // The sanitizers' leak check cannot work in a traced process.
  run.environment["ASAN_OPTIONS"] = "detect_leaks=0";
  run.environment["DEBUGINFOD_URLS"] = "";
  return RunUnderTerminal(run);
}

}  // namespace trelvan
