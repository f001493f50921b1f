/*
 * Forks a child that runs body under a file size limit and sends its standard error through a
 * pipe. The parent reads that pipe as the console until it closes, then takes the exit status.
 */
#include "testing/full_disk.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "console/messages.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

constexpr int kBodyReturned = 0;

[[noreturn]] void LeaveChild(int code) { _exit(code); }

}  // namespace

InProcessOutcome RunWithFileSizeLimit(long file_size_limit, const std::function<void()>& body) {
  InProcessOutcome outcome;
  int console[2];
  if (pipe(console) != 0) return outcome;
  const pid_t child = fork();
  if (child == 0) {
    close(console[0]);
    dup2(console[1], STDERR_FILENO);
    // With SIGXFSZ ignored, a write past the limit fails with an error the program sees instead of
    // the signal killing the child.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(file_size_limit);
    setrlimit(RLIMIT_FSIZE, &limit);
    // The program's exit goes straight to _exit with its code, so the child never returns into the
    // test's code.
    SetExitHookForTesting(LeaveChild);
    body();
    _exit(kBodyReturned);
  }
  // The parent drops its write end so that read reaches end of file once the child's end closes.
  close(console[1]);
  char buffer[4096];
  for (ssize_t got; (got = read(console[0], buffer, sizeof(buffer))) > 0;) {
    outcome.console.append(buffer, static_cast<size_t>(got));
  }
  close(console[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.exited = !WIFEXITED(status) || WEXITSTATUS(status) != kBodyReturned;
  outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

std::string FatalLine(int index) { return FormatMessage(MessageTemplate(index)) + "\r\n"; }

}  // namespace trelvan
