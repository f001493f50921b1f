#include "console/output.h"

#include "console/messages.h"
#include "platform/terminal.h"

namespace trelvan {

void ConsoleWrite(const std::string& text) { WriteConsole(text); }

void ConsoleWriteLine(const std::string& text) {
  ConsoleWrite(text);
  ConsoleWrite("\r\n");
}

void StdoutWrite(const std::string& text) { WriteStdout(text); }

void StdoutWriteLine(const std::string& text) {
  StdoutWrite(text);
  StdoutWrite("\r\n");
}

void WaitForKey() {
  ShowMessage(kPressAnyKey);
  while (KeyAvailable()) ReadKey();
  for (int pause = 0; pause < 200; ++pause) {
    if (KeyAvailable()) {
      ReadKey();
      break;
    }
    PauseMilliseconds(50);
  }
  ConsoleWriteLine("Ok.\r\n");
}

}  // namespace trelvan
