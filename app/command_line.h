// Start-up: the appended-container test, the command line and the banner.
#ifndef TRELVAN_APP_COMMAND_LINE_H_
#define TRELVAN_APP_COMMAND_LINE_H_

#include <string>

namespace trelvan {

// Sets the patch name to the program's own file, auto search and the
// embedded-patch flag when that file ends with the container magic.
void DetectEmbeddedPatch();

// Fills the run settings from the arguments; may end the program (usage,
// --help, --version, illegal option, too many parameters, a typed path
// that the host cannot name, message 36, or longer than 255 characters).
void ParseCommandLine();

// Usage and options on standard output, then the given exit code.
[[noreturn]] void UsageExit(int exit_code);

// Writes the banner on the console.
void ShowBanner();

}  // namespace trelvan

#endif  // TRELVAN_APP_COMMAND_LINE_H_
