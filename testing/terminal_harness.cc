/*
 * Starts the program with fork and execve, either on a fresh pseudo-terminal or detached with
 * stdin from /dev/null; stdout and stderr are pipes in both cases. PrepareLaunch builds argv and
 * envp before the fork. Supervise then polls the pipes, the terminal master and a pidfd of the
 * child, types keystrokes as their cues appear, and returns once the child has exited and its
 * output is in.
 */
#include "testing/terminal_harness.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace trelvan {
namespace {

struct Launch {
  std::vector<std::string> argument_texts;
  std::vector<std::string> environment_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string program;
  std::string working_directory;
  std::string standard_output_file;
};

Launch PrepareLaunch(const ProgramRun& run) {
  Launch launch;
  launch.program = run.program.empty() ? TRELVAN_BINARY : run.program;
  launch.working_directory = run.working_directory;
  launch.standard_output_file = run.standard_output_file;
  launch.argument_texts.push_back(run.argument0.empty() ? launch.program : run.argument0);
  for (const std::string& argument : run.arguments) launch.argument_texts.push_back(argument);

  // The test process's environment, minus unset_environment, with run.environment laid over it;
  // the map passes it on sorted by name.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const std::string& name : run.unset_environment) environment.erase(name);
  for (const auto& [name, value] : run.environment) environment[name] = value;
  for (const auto& [name, value] : environment) launch.environment_texts.push_back(name + "=" + value);

  for (std::string& text : launch.argument_texts) launch.argv.push_back(text.data());
  launch.argv.push_back(nullptr);
  for (std::string& text : launch.environment_texts) launch.envp.push_back(text.data());
  launch.envp.push_back(nullptr);
  return launch;
}

// In the child after fork: only async-signal-safe calls from here on. The
// child dies with the test, should the test be stopped first.
[[noreturn]] void Exec(const Launch& launch) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (!launch.standard_output_file.empty()) {
    // Exit codes 125, 126 and 127 tell a failed stdout redirection, a failed chdir and a failed
    // execve apart.
    int file = open(launch.standard_output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(125);
  }
  if (!launch.working_directory.empty() && chdir(launch.working_directory.c_str()) != 0) _exit(126);
  execve(launch.program.c_str(), launch.argv.data(), launch.envp.data());
  _exit(127);
}

// Reads what is there without waiting; false at the end of the stream.
bool Drain(int fd, std::string* into) {
  char buffer[4096];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got > 0) {
      into->append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // True means the descriptor is only empty for now; end of stream or any other error returns
    // false.
    return got < 0 && errno == EAGAIN;
  }
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void MakeSmallAndNonBlocking(int pipe_end) {
  // The write end is inherited by the program with its non-blocking flag, so a program writing
  // much to stdout meets a full 4096-byte pipe (EAGAIN) instead of waiting.
  fcntl(pipe_end, F_SETPIPE_SZ, 4096);
  SetNonBlocking(pipe_end);
}

bool SameMode(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A death by signal maps to 128 plus the signal number, as shells report it: SIGKILL gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Collects the child's output until it has ended, typing the keystrokes
// when their texts appear. terminal is the pty master, or -1. Every wait
// is for an event: output, or the child's end.
void Supervise(pid_t child, int terminal, int terminal_slave, int out, int err, const ProgramRun& run,
               RunResult* result) {
  constexpr char kEndMarker[] = "<end of run>";
  // The pidfd becomes readable when the child exits, so one poll waits both for output and for the
  // end.
  const int child_ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (child_ended < 0) {
    const int error = errno;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    throw std::runtime_error(std::string("pidfd_open: ") + strerror(error));
  }
  size_t next_key = 0;
  size_t console_mark = 0;
  size_t stdout_mark = 0;
  std::string* console_text = terminal >= 0 ? &result->console : &result->standard_error;
  int status = 0;
  bool ended = false;
  bool out_open = true;
  bool err_open = true;
  while (true) {
    // The master gives no end of stream while this process still holds the slave open, so with a
    // terminal the loop waits for the end marker; erase drops the marker and anything after it.
    if (ended && !out_open && !err_open) {
      if (terminal < 0) break;
      const size_t marker = result->console.find(kEndMarker);
      if (marker != std::string::npos) {
        result->console.erase(marker);
        break;
      }
    }
    // Poll skips negative descriptors, so closed pipes and an already reaped child no longer wake
    // it.
    struct pollfd watched[4] = {{out_open ? out : -1, POLLIN, 0},
                                {err_open ? err : -1, POLLIN, 0},
                                {terminal, POLLIN, 0},
                                {ended ? -1 : child_ended, POLLIN, 0}};
    while (poll(watched, 4, -1) < 0 && errno == EINTR) {
    }
    if (out_open) out_open = Drain(out, &result->standard_output);
    if (err_open) err_open = Drain(err, &result->standard_error);
    if (terminal >= 0) Drain(terminal, &result->console);

    // Keys go only to a live child, in order. Each is typed once its cue shows in the console or
    // stdout after the point where the previous key was typed; an empty cue types at once. A
    // failed write leaves the key for the next round.
    while (terminal >= 0 && next_key < run.keystrokes.size() && !ended) {
      const Keystroke& key = run.keystrokes[next_key];
      bool seen = key.after.empty() ||
                  console_text->find(key.after, console_mark) != std::string::npos ||
                  result->standard_output.find(key.after, stdout_mark) != std::string::npos;
      if (!seen || write(terminal, key.keys.data(), key.keys.size()) < 0) break;
      console_mark = console_text->size();
      stdout_mark = result->standard_output.size();
      ++next_key;
    }

    if (!ended && waitpid(child, &status, WNOHANG) == child) {
      ended = true;
      // The terminal passes output on in order but not at once: once this
      // marker, written behind the program's output, has come through, so
      // has all of the program's output.
      if (terminal >= 0 && write(terminal_slave, kEndMarker, sizeof(kEndMarker) - 1) < 0) {
        terminal = -1;
      }
    }
  }
  close(child_ended);
  result->exit_code = ExitCodeOf(status);
  result->all_keys_typed = next_key == run.keystrokes.size();
}

}  // namespace

RunResult RunUnderTerminal(const ProgramRun& run) {
  RunResult result;
  Launch launch = PrepareLaunch(run);
  int master = -1;
  int slave = -1;
  struct winsize size = {25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return result;
  struct termios mode_before;
  // The slave's mode before the run, compared afterwards to report whether the program restored
  // the terminal.
  tcgetattr(slave, &mode_before);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  if (run.nonblocking_standard_output) MakeSmallAndNonBlocking(out[1]);
  // Close-on-exec keeps these descriptors out of the program, while the dup2 copies in the child
  // do not carry the flag, so of these only its standard descriptors remain.
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);

  pid_t child = fork();
  if (child == 0) {
    setsid();
    // setsid then TIOCSCTTY make the slave the child's controlling terminal, in a session of its
    // own.
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(run.standard_error_to_terminal ? slave : err[1], STDERR_FILENO);
    Exec(launch);
  }
  // The parent closes its write ends so the pipes reach end of stream once the program and
  // anything it started close theirs.
  close(out[1]);
  close(err[1]);
  SetNonBlocking(master);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);
  Supervise(child, master, slave, out[0], err[0], run, &result);

  struct termios mode_after;
  tcgetattr(slave, &mode_after);
  result.terminal_restored = SameMode(mode_before, mode_after);
  close(out[0]);
  close(err[0]);
  close(master);
  close(slave);
  return result;
}

RunResult RunWithoutTerminal(const ProgramRun& run) {
  RunResult result;
  Launch launch = PrepareLaunch(run);
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
  if (run.nonblocking_standard_output) MakeSmallAndNonBlocking(out[1]);
  pid_t child = fork();
  if (child == 0) {
    // A new session with no controlling terminal.
    setsid();
    int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    Exec(launch);
  }
  close(out[1]);
  close(err[1]);
  SetNonBlocking(out[0]);
  SetNonBlocking(err[0]);
  Supervise(child, -1, -1, out[0], err[0], run, &result);
  // With no terminal, console is a copy of stderr.
  result.console = result.standard_error;
  close(out[0]);
  close(err[0]);
  return result;
}

}  // namespace trelvan
