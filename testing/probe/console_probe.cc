// A stand-in program for the tests of the console, the keyboard and the
// exits: it starts the platform as trelvan does and then does one thing.
//
//   console_probe wait       the key wait, then "left:" and the keys still
//                            waiting, on standard output
//   console_probe typeahead  "ready" on the console, waits until a key has
//                            been typed, then as "wait"
//   console_probe nosignals  as "wait", with the terminal's own break
//                            handling switched off (Ctrl-C arrives as a key)
//   console_probe show TEXT  TEXT on the console and on standard output
//   console_probe fatal TEXT TEXT as a fatal error
//   console_probe args ...   the program path and the arguments as the
//                            program sees them, one a line, on standard output
//   console_probe env NAME   the value of the environment variable NAME
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "console/messages.h"
#include "console/output.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

void WaitAndReport() {
  WaitForKey();
  std::string left;
  while (KeyAvailable()) left += ReadKey();
  StdoutWrite("left:" + left);
}

}  // namespace
}  // namespace trelvan

int main(int argc, char** argv) {
  using namespace trelvan;
  // Tests end the probe with signals; they need no core files.
  struct rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  StartPlatform(argc, argv);
  std::string command = argc > 1 ? argv[1] : "";
  std::string text = argc > 2 ? argv[2] : "";
  if (command == "wait") {
    WaitAndReport();
  } else if (command == "typeahead") {
    ConsoleWrite("ready");
    while (!KeyAvailable()) PauseForKey(1);
    WaitAndReport();
  } else if (command == "nosignals") {
    int terminal = open("/dev/tty", O_RDWR);
    struct termios mode;
    tcgetattr(terminal, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    tcsetattr(terminal, TCSANOW, &mode);
    WaitAndReport();
  } else if (command == "show") {
    ConsoleWrite(text);
    StdoutWrite(text);
  } else if (command == "fatal") {
    FatalText(text);
  } else if (command == "args") {
    StdoutWriteLine(ProgramPath());
    for (const std::string& argument : ProgramArguments()) StdoutWriteLine(argument);
  } else if (command == "env") {
    StdoutWrite(GetEnvironment(text));
  }
  ExitProcess(kExitOk);
}
