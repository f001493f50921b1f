// Running program code that may end the run, and seeing how it ended.
#ifndef TRELVAN_TESTING_FATAL_EXIT_H_
#define TRELVAN_TESTING_FATAL_EXIT_H_

#include <functional>
#include <string>

namespace trelvan {

struct RunOutcome {
  bool ended = false;   // the run was ended (a fatal message, an internal error)
  int exit_code = 0;    // its exit code when ended
  std::string console;  // what the console channel showed
};

// Runs body in this process with the end of the run caught: instead of
// ending the process, it unwinds back here.
RunOutcome RunCatchingEnd(const std::function<void()>& body);

// Runs body in a child process whose files may grow to at most
// file_size_limit bytes (writes past it fail, as on a full disk).
RunOutcome RunWithFileSizeLimit(long file_size_limit, const std::function<void()>& body);

// The console line that fatal message index shows.
std::string FatalLine(int index);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_FATAL_EXIT_H_
