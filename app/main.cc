// The program's entry: start-up, then the run.
#include "app/command_line.h"
#include "app/run.h"
#include "console/messages.h"
#include "console/run_settings.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
  using namespace trelvan;
  StartPlatform(argc, argv);
  EndRunWhenMemoryRunsOut();
  // Must come before ParseCommandLine, which starts a self-applying patch's positional words at
  // the source path.
  DetectEmbeddedPatch();
  ShowBanner();
  ParseCommandLine();
  // With no patch name given, usage is printed and the exit code is 1.
  if (g_settings.patch_name.empty()) UsageExit(kExitError);
  if (g_settings.test_mode) PrintMessage(kTestModeEnabled);
  RunPatch();
  ExitProcess(kExitOk);
}
