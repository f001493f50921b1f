// Runs the real trelvan binary the way a user meets it.
//
// RunUnderTerminal gives the program a fresh pseudo-terminal as its
// controlling terminal (so its console and keyboard are that terminal) and
// captures standard output separately. Keys are typed when a given text
// appears, so no test sits through a key wait. RunWithoutTerminal runs it
// with no controlling terminal and no standard input, as CI does; its
// console then is standard error, and with no keyboard at all the key wait
// shows its text and goes on at once.
#ifndef TRELVAN_TESTING_TERMINAL_HARNESS_H_
#define TRELVAN_TESTING_TERMINAL_HARNESS_H_

#include <map>
#include <string>
#include <vector>

namespace trelvan {

// Types keys once text has appeared on the console or standard output
// (after what earlier keystrokes waited for). An empty text types at once.
struct Keystroke {
  std::string after;
  std::string keys;
};

// Ends the key wait after a container's info text with a blank; put it
// in front of the keystrokes of any run on a terminal that opens a
// container, or the run sits through the whole wait.
inline const Keystroke kPassKeyWait = {"Please press any key... ", " "};

struct ProgramRun {
  std::string program = {};                 // defaults to the built trelvan
  std::vector<std::string> arguments = {};  // arguments 1 to n
  std::string argument0 = {};               // defaults to program
  std::string working_directory = {};       // defaults to the test's own
  std::map<std::string, std::string> environment = {};  // set on top of the test's own
  std::vector<std::string> unset_environment = {};
  std::vector<Keystroke> keystrokes = {};   // under a terminal only
  std::string standard_output_file = {};    // when set, standard output goes to this file
  bool standard_error_to_terminal = false;  // under a terminal: standard error is the terminal too
  // Standard output is a small pipe in non-blocking mode, as another
  // program sharing it may leave it.
  bool nonblocking_standard_output = false;
};

struct RunResult {
  std::string console;          // the terminal's output, or standard error
  std::string standard_output;
  std::string standard_error;   // under a terminal: what went to standard error
  int exit_code = -1;           // 128 + n when ended by signal n
  bool terminal_restored = true;  // the terminal's mode after the run equals the mode before
  bool all_keys_typed = true;
};

RunResult RunUnderTerminal(const ProgramRun& run);
RunResult RunWithoutTerminal(const ProgramRun& run);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_TERMINAL_HARNESS_H_
