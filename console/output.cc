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
  // Keys typed ahead are dropped before the prompt shows, so that a key
  // pressed once the prompt can be seen always counts.
  while (KeyAvailable()) ReadKey();
  ShowMessage(kPressAnyKey);
  for (int pause = 0; pause < 200; ++pause) {
    if (KeyAvailable()) {
      ReadKey();
      break;
    }
    PauseForKey(50);
  }
  ConsoleWriteLine("Ok.\r\n");
}

}  // namespace trelvan
