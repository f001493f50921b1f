/*
 * Runs a body inside the test with standard error and standard output sent to temporary files and
 * the exit hook throwing. An exit therefore unwinds back to RunInProcess, carrying its code.
 */
#include "testing/in_process.h"

#include <stdio.h>
#include <unistd.h>

#include "platform/terminal.h"

namespace trelvan {
namespace {

struct ProcessExit {
  int code;
};

[[noreturn]] void ThrowExit(int code) { throw ProcessExit{code}; }

// Points fd at a fresh temporary file until Finish gives it back and
// returns what was written.
class Redirect {
 public:
  explicit Redirect(int fd) : fd_(fd), file_(tmpfile()), saved_(dup(fd)) {
    // Flushing before dup2 sends output buffered earlier to the real descriptor, not into the
    // capture.
    fflush(nullptr);
    dup2(fileno(file_), fd_);
  }
  std::string Finish() {
    // Flushing again moves buffered stdio output into the file before the descriptor is put back.
    fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    std::string text;
    rewind(file_);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), file_)) > 0) text.append(buffer, got);
    fclose(file_);
    return text;
  }

 private:
  int fd_;
  FILE* file_;
  int saved_;
};

}  // namespace

InProcessOutcome RunInProcess(const std::function<void()>& body) {
  InProcessOutcome outcome;
  Redirect console(STDERR_FILENO);
  Redirect standard_output(STDOUT_FILENO);
  SetExitHookForTesting(ThrowExit);
  try {
    body();
  } catch (const ProcessExit& exit) {
    outcome.exited = true;
    outcome.exit_code = exit.code;
  }
  SetExitHookForTesting(nullptr);
  outcome.standard_output = standard_output.Finish();
  outcome.console = console.Finish();
  return outcome;
}

std::string FatalOutput(const std::function<void()>& body) {
  InProcessOutcome outcome = RunInProcess(body);
  if (!outcome.exited) return "<no fatal exit>";
  // An exit with any other code, say 2, gives "<exit code 2>".
  if (outcome.exit_code != 1) return "<exit code " + std::to_string(outcome.exit_code) + ">";
  return outcome.console;
}

}  // namespace trelvan
