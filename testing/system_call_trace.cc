#include "testing/system_call_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <thread>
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

// Puts the program under strace with the given options (the program last).
void UnderStrace(const std::vector<std::string>& options, ProgramRun* run) {
  std::vector<std::string> arguments = options;
  arguments.push_back(run->program.empty() ? TRELVAN_BINARY : run->program);
  arguments.insert(arguments.end(), run->arguments.begin(), run->arguments.end());
  run->arguments = arguments;
  run->program = kStrace;
  // The sanitizers' leak check cannot work in a traced process.
  run->environment["ASAN_OPTIONS"] = "detect_leaks=0";
  run->argument0.clear();
}

// Reads whole lines from fd until one holds one of the texts, and returns
// it.
std::string LineHolding(int fd, const std::vector<std::string>& texts, std::string* pending) {
  for (;;) {
    for (size_t end; (end = pending->find('\n')) != std::string::npos;) {
      const std::string line = pending->substr(0, end);
      pending->erase(0, end + 1);
      for (const std::string& text : texts) {
        if (line.find(text) != std::string::npos) return line;
      }
    }
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return "";
    pending->append(buffer, static_cast<size_t>(count));
  }
}

bool IsCallName(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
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
  std::vector<std::string> strace_options = {"-f", "-y", "-qq", "-o", log, "-e", "trace=" + calls};
  strace_options.insert(strace_options.end(), options.begin(), options.end());
  UnderStrace(strace_options, &run);
  const RunResult result = runner(run);
  lines->clear();
  std::ifstream in(log);
  std::map<std::string, std::string> unfinished;
  for (std::string line; std::getline(in, line);) AddCall(line, &unfinished, lines);
  return result;
}

}  // namespace

RunResult RunTraced(ProgramRun run, const std::string& calls, std::vector<std::string>* lines,
                    RunResult (*runner)(const ProgramRun&), const std::string& inject) {
  std::vector<std::string> options;
  if (!inject.empty()) options = {"-e", "inject=" + inject};
  return RunUnderStrace(std::move(run), calls, options, lines, runner);
}

RunResult RunSignalledAtCall(ProgramRun run, const std::string& calls, const std::string& call,
                             int ordinal, int signal, std::vector<std::string>* lines) {
  const std::string injection = "inject=" + call + ":signal=" + std::to_string(signal) +
                                ":when=" + std::to_string(ordinal);
  return RunUnderStrace(std::move(run), calls, {"-e", injection}, lines, RunUnderTerminal);
}

RunResult RunHeldAfterCall(ProgramRun run, const std::string& call, const std::string& path,
                           const std::function<void()>& while_held, bool* held,
                           RunResult (*runner)(const ProgramRun&)) {
  // strace writes its log to a pipe that is read here as it goes: the line
  // that tells that the program stopped is the signal to act. The pipe is
  // open for writing here too, so that a run that never stops still ends
  // the reading, with a line of the runner's own.
  ScratchDirectory log_directory;
  const std::string log = log_directory.Host("trace.pipe");
  mkfifo(log.c_str(), 0600);
  const int pipe = open(log.c_str(), O_RDWR | O_CLOEXEC);
  UnderStrace({"-f", "-qq", "-o", log, "-P", path, "-e", "trace=" + call, "-e",
               "inject=" + call + ":signal=SIGSTOP:when=1"},
              &run);
  static const std::string kRunEnded = "run ended";
  RunResult result;
  std::thread running([&] {
    result = runner(run);
    const std::string line = kRunEnded + "\n";
    if (write(pipe, line.data(), line.size()) < 0) return;
  });
  std::string pending;
  const std::string line = LineHolding(pipe, {"--- stopped by SIGSTOP ---", kRunEnded}, &pending);
  *held = line != kRunEnded;
  if (*held) {
    while_held();
    kill(std::stoi(line), SIGCONT);
    LineHolding(pipe, {kRunEnded}, &pending);
  }
  running.join();
  close(pipe);
  return result;
}

std::vector<TracedCall> CallsOf(const std::vector<std::string>& lines) {
  std::vector<TracedCall> calls;
  std::map<std::pair<std::string, std::string>, int> made;
  for (const std::string& line : lines) {
    const size_t space = line.find(' ');
    const size_t name = line.find_first_not_of(' ', space);
    const size_t parenthesis = line.find('(', name);
    if (name == std::string::npos || parenthesis == std::string::npos) continue;
    TracedCall call{.thread = line.substr(0, space),
                    .name = line.substr(name, parenthesis - name),
                    .line = line};
    if (!IsCallName(call.name)) continue;
    call.ordinal = ++made[{call.thread, call.name}];
    calls.push_back(call);
  }
  return calls;
}

}  // namespace trelvan
