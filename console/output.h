// The two output channels and the key wait.
#ifndef TRELVAN_CONSOLE_OUTPUT_H_
#define TRELVAN_CONSOLE_OUTPUT_H_

#include <string>

namespace trelvan {

// The console channel: the screen, past any redirection of standard output.
void ConsoleWrite(const std::string& text);
void ConsoleWriteLine(const std::string& text);  // text, then CR LF

// The standard output channel, flushed after every write.
void StdoutWrite(const std::string& text);
void StdoutWriteLine(const std::string& text);  // text, then CR LF

// Drops keys typed ahead, shows "Please press any key... ", waits up to
// about 10 seconds (200 pauses of 50 ms) for a key, then writes "Ok." and a
// blank line on the console. On a host with no keyboard at all the pauses
// end at once (PauseForKey): the same text, without the wait.
void WaitForKey();

}  // namespace trelvan

#endif  // TRELVAN_CONSOLE_OUTPUT_H_
