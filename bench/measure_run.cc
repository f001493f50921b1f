// Runs a command and reports what it cost: measure_run RESULT COMMAND [ARGS...]
//
// Writes one line to the file RESULT: wall time in nanoseconds, user and
// system CPU time in microseconds, and the peak resident set in KiB of the
// command and of every process it waited for. Ends with the command's exit
// code (127 when it cannot be started, 128 + signal when a signal ended it).
//
// The peak is measured here rather than by the benchmark's Python process
// because a process started by exec keeps the peak of the process it was
// forked from; this wrapper is small, so what it passes on is too.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace {

long long Nanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long Microseconds(const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure_run RESULT COMMAND [ARGS...]\n");
    return 2;
  }
  const long long start = Nanoseconds();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 127;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 127;
  }
  const long long wall = Nanoseconds() - start;
  std::FILE* result = std::fopen(argv[1], "w");
  if (result == nullptr) {
    std::perror(argv[1]);
    return 127;
  }
  std::fprintf(result, "%lld %lld %lld %ld\n", wall, Microseconds(usage.ru_utime),
               Microseconds(usage.ru_stime), usage.ru_maxrss);
  std::fclose(result);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
