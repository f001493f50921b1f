#include "testing/system_call_trace.h"

#include <unistd.h>

#include <fstream>

#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";

}  // namespace

bool CanTraceSystemCalls() { return access(kStrace, X_OK) == 0; }

RunResult RunTraced(ProgramRun run, const std::string& calls, std::vector<std::string>* lines,
                    RunResult (*runner)(const ProgramRun&)) {
  ScratchDirectory log_directory;
  const std::string log = log_directory.Host("trace.log");
  std::vector<std::string> arguments = {"-f", "-y", "-qq", "-o", log, "-e", "trace=" + calls,
                                        run.program.empty() ? TRELVAN_BINARY : run.program};
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  run.arguments = arguments;
  run.program = kStrace;
  // The sanitizers' leak check cannot work in a traced process.
  run.environment["ASAN_OPTIONS"] = "detect_leaks=0";
  run.argument0.clear();
  const RunResult result = runner(run);
  lines->clear();
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) lines->push_back(line);
  return result;
}

}  // namespace trelvan
