// Runs a piece of the program inside the test, catching the end of the
// process and what it wrote on the console and standard output.
//
// Without StartPlatform the console is standard error; both standard error
// and standard output are redirected to temporary files while the body
// runs, so do not assert inside the body.
#ifndef TRELVAN_TESTING_IN_PROCESS_H_
#define TRELVAN_TESTING_IN_PROCESS_H_

#include <functional>
#include <string>

namespace trelvan {

struct InProcessOutcome {
  bool exited = false;  // the body ended the process (ExitProcess)
  int exit_code = 0;
  std::string console;
  std::string standard_output;
};

InProcessOutcome RunInProcess(const std::function<void()>& body);

// The console text of a body that ends the run with exit code 1, or
// "<no fatal exit>" / "<exit code n>" otherwise, for comparing in one line.
std::string FatalOutput(const std::function<void()>& body);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_IN_PROCESS_H_
