// The screen, the keyboard and the process, as the DOS program saw them.
//
// The console is the controlling terminal (/dev/tty) when the process has
// one, standard error otherwise; it is not captured when standard output is
// redirected. Both channels show DOS screen text: every byte is shown as its
// code page 437 character in UTF-8, except CR, LF, backspace and bell, which
// act as controls. So no control or escape byte from a patch reaches the
// host terminal raw.
//
// The keyboard is the controlling terminal, read one key at a time without
// echo and without Enter; without a terminal no key is ever available and
// no pause for one is made. The terminal's mode is restored on every way
// out. The user break (Ctrl-C) removes the run's scratch files, shows "^C"
// and CR LF on the console and ends the process with code 255; termination
// from outside (SIGTERM, SIGHUP, SIGQUIT) removes them too before the
// process dies of its signal.
//
// On Windows the console is the console window (standard error without
// one), written as the characters of code page 437; a channel that is no
// console window gets the code page 437 bytes as they are. Keys are read
// from the console's input; the user break comes through a console control
// handler, which waits while breaks are held.
#ifndef TRELVAN_PLATFORM_TERMINAL_H_
#define TRELVAN_PLATFORM_TERMINAL_H_

#include <string>
#include <vector>

namespace trelvan {

// Prepares the process: keeps the arguments, opens the console, installs
// the user break. Called once, first thing in main.
void StartPlatform(int argc, char** argv);

// Keeps the arguments; the first part of StartPlatform, which in-process
// tests call on their own so that the console is left alone. Empty words
// are dropped: a DOS command line has none.
void SetProgramArguments(int argc, char** argv);

// Arguments 1 to n as DOS words ("/" read as "\").
std::vector<std::string> ProgramArguments();

// Argument 0: the program's own file in DOS syntax.
std::string ProgramPath();

// Value of an environment variable; empty when unset.
std::string GetEnvironment(const std::string& name);

// Writes text on the console channel / the standard output channel, each
// complete before the call returns. A channel that cannot be written ends
// the process with the host's report and a non-zero code.
void WriteConsole(const std::string& text);
void WriteStdout(const std::string& text);

// The keyboard.
bool KeyAvailable();
// Reads one key without echo; waits for it. Without a terminal returns 0.
// A key the host terminal sends as several bytes is still one key: an
// arrow, function or Alt key reads as Escape (0x1B), a character sent as
// UTF-8 as its code page 437 byte ("?" when there is none); Enter is CR.
char ReadKey();
// Pauses for the given time, or less when a key arrives meanwhile; the key
// is left for KeyAvailable and ReadKey. Without a keyboard at all (no
// controlling terminal; on Windows no console) returns at once, as no key
// can come: a run in a script or a service does not sit through the key
// wait. A process whose terminal is not in its foreground still pauses.
void PauseForKey(int milliseconds);

// Holds back the user break and termination from outside while the run
// changes the user's files in steps that belong together; one that arrives
// meanwhile acts when the last hold is released. Holds nest.
void HoldBreaks();
void ReleaseBreaks();

// Removes the run's scratch files (platform/scratch.h), restores the
// terminal and ends the process. After a normal end no scratch file is left.
[[noreturn]] void ExitProcess(int code);

// For in-process tests and fuzzing only: when a hook is set, ExitProcess
// calls it instead of ending the process. The hook must not return (it
// throws). Pass nullptr to remove it.
using ExitHook = void (*)(int code);
void SetExitHookForTesting(ExitHook hook);

}  // namespace trelvan

#endif  // TRELVAN_PLATFORM_TERMINAL_H_
