/*
 * EndsRun sets the exit hook to throw ExitThrown and captures standard error through gtest. It
 * runs the body, then clears both after a normal return or an exit. FatalOutput turns this into
 * the console text of an exit with code 1, or into a marker string.
 */
#include "testing/fatal_capture.h"

#include <gtest/gtest.h>

#include "platform/terminal.h"

namespace trelvan {
namespace {

struct ExitThrown {
  int code;
};

[[noreturn]] void ThrowExit(int code) { throw ExitThrown{code}; }

}  // namespace

bool EndsRun(const std::function<void()>& body, RunEnded* ended) {
  SetExitHookForTesting(ThrowExit);
  ::testing::internal::CaptureStderr();
  bool exited = false;
  try {
    body();
  } catch (const ExitThrown& exit) {
    exited = true;
    ended->exit_code = exit.code;
  }
  std::string console = ::testing::internal::GetCapturedStderr();
  SetExitHookForTesting(nullptr);
  // Captured text is kept only when the body actually ended the run.
  if (exited) ended->console = console;
  return exited;
}

std::string FatalOutput(const std::function<void()>& body) {
  RunEnded ended;
  if (!EndsRun(body, &ended)) return "<no fatal exit>";
  if (ended.exit_code != 1) return "<exit code " + std::to_string(ended.exit_code) + ">";
  return ended.console;
}

}  // namespace trelvan
