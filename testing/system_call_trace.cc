#include "testing/system_call_trace.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <utility>

#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";

// A call that a call of another thread interrupts in the log shows as two
// lines, "PID name(args <unfinished ...>" and "PID <... name resumed>rest":
// they are joined into one line where the call finished. unfinished: the
// first halves still waiting for theirs, by process.
void AddCall(const std::string& line, std::map<std::string, std::string>* unfinished,
             std::vector<std::string>* lines) {
  static const std::string kUnfinished = " <unfinished ...>";
  static const std::string kResumed = " resumed>";
  const std::string process = line.substr(0, line.find(' '));
  if (line.ends_with(kUnfinished)) {
    (*unfinished)[process] = line.substr(0, line.size() - kUnfinished.size());
    return;
  }
  const size_t resumed = line.find(kResumed);
  const auto start = unfinished->find(process);
  if (resumed == std::string::npos || line.find("<... ") == std::string::npos ||
      start == unfinished->end()) {
    lines->push_back(line);
    return;
  }
  lines->push_back(start->second + line.substr(resumed + kResumed.size()));
  unfinished->erase(start);
}

}  // namespace

bool CanTraceSystemCalls() { return access(kStrace, X_OK) == 0; }

namespace {

// RunTraced with further options for strace.
RunResult RunUnderStrace(ProgramRun run, const std::string& calls,
                         const std::vector<std::string>& options, std::vector<std::string>* lines,
                         RunResult (*runner)(const ProgramRun&)) {
  ScratchDirectory log_directory;
  const std::string log = log_directory.Host("trace.log");
  std::vector<std::string> arguments = {"-f", "-y", "-qq", "-o", log, "-e", "trace=" + calls};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(run.program.empty() ? TRELVAN_BINARY : run.program);
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  run.arguments = arguments;
  run.program = kStrace;
  // The sanitizers' leak check cannot work in a traced process.
  run.environment["ASAN_OPTIONS"] = "detect_leaks=0";
  run.argument0.clear();
  const RunResult result = runner(run);
  lines->clear();
  std::ifstream in(log);
  std::map<std::string, std::string> unfinished;
  for (std::string line; std::getline(in, line);) AddCall(line, &unfinished, lines);
  return result;
}

}  // namespace

RunResult RunTraced(ProgramRun run, const std::string& calls, std::vector<std::string>* lines,
                    RunResult (*runner)(const ProgramRun&)) {
  return RunUnderStrace(std::move(run), calls, {}, lines, runner);
}

RunResult RunSignalledAtCall(ProgramRun run, const std::string& calls, const std::string& call,
                             int ordinal, int signal, std::vector<std::string>* lines) {
  const std::string injection = "inject=" + call + ":signal=" + std::to_string(signal) +
                                ":when=" + std::to_string(ordinal);
  return RunUnderStrace(std::move(run), calls, {"-e", injection}, lines, RunUnderTerminal);
}

}  // namespace trelvan
