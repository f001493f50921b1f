// Catching the end of the run inside a test process.
#ifndef TRELVAN_TESTING_FATAL_CAPTURE_H_
#define TRELVAN_TESTING_FATAL_CAPTURE_H_

#include <functional>
#include <string>

namespace trelvan {

struct RunEnded {
  int exit_code = -1;
  std::string console;  // what the console channel (standard error) showed
};

// Runs body with the process exit replaced by an exception and the console
// captured. True, with *ended filled in, when body ended the run; false when
// it returned normally. Files the body left open stay open.
bool EndsRun(const std::function<void()>& body, RunEnded* ended);

// The console text of a run that body ends with exit code 1, or
// "<no fatal exit>" / "<exit code n>" otherwise, for EXPECT_EQ.
std::string FatalOutput(const std::function<void()>& body);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_FATAL_CAPTURE_H_
