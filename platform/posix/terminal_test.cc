#include "platform/terminal.h"

#include <errno.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/system_call_trace.h"
#include "testing/terminal_harness.h"

namespace trelvan {
namespace {

const std::string kPrompt = kPassKeyWait.after;

ProgramRun Probe(std::vector<std::string> arguments, std::vector<Keystroke> keystrokes = {}) {
  return {.program = TRELVAN_CONSOLE_PROBE,
          .arguments = std::move(arguments),
          .keystrokes = std::move(keystrokes)};
}

// Bytes from a patch: an escape sequence, box drawing, a tab and other
// controls, a lone LF, and the four controls the DOS screen obeys.
const std::string kDosText = "A\x1b[2J\xc9\xcd\xbb\t\x01\x7f\xe1x\ny\r\n\b\a";
const std::string kShown = "A←[2J╔═╗○☺⌂ßx\ny\r\n\b\a";

TEST(TerminalTest, ChannelsShowDosScreenText) {
  RunResult under_terminal = RunUnderTerminal(Probe({"show", kDosText}));
  EXPECT_EQ(under_terminal.console, kShown);
  EXPECT_EQ(under_terminal.standard_output, kShown);
  EXPECT_EQ(under_terminal.standard_error, "");
  EXPECT_EQ(under_terminal.exit_code, 0);
  EXPECT_TRUE(under_terminal.terminal_restored);

  RunResult without_terminal = RunWithoutTerminal(Probe({"show", kDosText}));
  EXPECT_EQ(without_terminal.console, kShown);
  EXPECT_EQ(without_terminal.standard_output, kShown);
}

TEST(TerminalTest, OneKeyWithoutEchoOrEnterEndsTheKeyWait) {
  // Two keys in one go: the wait takes the first, the second is left.
  RunResult result = RunUnderTerminal(Probe({"wait"}, {{kPrompt, "kz"}}));
  EXPECT_TRUE(result.all_keys_typed);
  EXPECT_EQ(result.console, kPrompt + "Ok.\r\n\r\n");
  EXPECT_EQ(result.standard_output, "left:z");
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(result.terminal_restored);
}

// A key is what the user pressed once, whatever number of bytes the host
// terminal sends for it: Enter is CR as on DOS, an arrow or function key is
// one key (read as Escape), a letter outside ASCII is one key (read as its
// code page 437 byte). The wait takes the first key typed; the probe then
// reads the rest one key at a time.
TEST(TerminalTest, EachKeyPressIsOneKey) {
  struct Case {
    std::string typed;
    std::string left;
  } cases[] = {
      {"k\r", "\r"},
      {"\x1b[Az", "z"},
      {"\x1b[15~z", "z"},
      {"\x1bOPz", "z"},
      {"k\x1b[Bz", "←z"},
      {"\xc3\xa9z", "z"},
      {"k\xc3\xa9\xe2\x82\xacz", "é?z"},
  };
  for (const Case& c : cases) {
    RunResult result = RunUnderTerminal(Probe({"wait"}, {{kPrompt, c.typed}}));
    EXPECT_EQ(result.standard_output, "left:" + c.left) << c.typed;
    EXPECT_EQ(result.console, kPrompt + "Ok.\r\n\r\n") << c.typed;
    EXPECT_TRUE(result.terminal_restored) << c.typed;
  }
}

// On a terminal the wait ends by itself when no key comes: after 200
// pauses of 50 ms (ten seconds in all), each of which a key would end. The
// pauses end at once here, as strace makes every poll return as if it had
// waited in vain.
TEST(TerminalTest, KeyWaitOnATerminalEndsWithoutAKey) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  std::vector<std::string> trace;
  RunResult result = RunTraced(Probe({"wait"}), "poll", &trace, RunUnderTerminal, "poll:retval=0");
  EXPECT_EQ(result.console, kPrompt + "Ok.\r\n\r\n");
  EXPECT_EQ(result.standard_output, "left:");
  EXPECT_EQ(result.exit_code, 0);
  const auto pause_on_keyboard = [](const std::string& line) {
    return line.find("events=POLLIN}], 1, 50)") != std::string::npos;
  };
  EXPECT_EQ(std::count_if(trace.begin(), trace.end(), pause_on_keyboard), 200);
}

TEST(TerminalTest, KeysTypedAheadDoNotEndTheKeyWait) {
  RunResult result = RunUnderTerminal(Probe({"typeahead"}, {{"ready", "ab"}, {kPrompt, "k"}}));
  EXPECT_TRUE(result.all_keys_typed);
  EXPECT_EQ(result.console, "ready" + kPrompt + "Ok.\r\n\r\n");
  EXPECT_EQ(result.standard_output, "left:");
  EXPECT_EQ(result.exit_code, 0);
}

TEST(TerminalTest, UserBreakDuringTheKeyWait) {
  // As a signal from the terminal, and as the key itself when the terminal
  // sends no signals.
  for (const char* probe : {"wait", "nosignals"}) {
    RunResult result = RunUnderTerminal(Probe({probe}, {{kPrompt, "\x03"}}));
    EXPECT_EQ(result.console, kPrompt + "^C\r\n") << probe;
    EXPECT_EQ(result.standard_output, "") << probe;
    EXPECT_EQ(result.exit_code, 255) << probe;
    EXPECT_TRUE(result.terminal_restored) << probe;
  }
}

TEST(TerminalTest, TerminationBySignalRestoresTheTerminal) {
  // Ctrl-\ makes the terminal send the quit signal.
  RunResult result = RunUnderTerminal(Probe({"wait"}, {{kPrompt, "\x1c"}}));
  EXPECT_EQ(result.console, kPrompt);
  EXPECT_EQ(result.exit_code, 128 + SIGQUIT);
  EXPECT_TRUE(result.terminal_restored);
}

TEST(TerminalTest, FatalExitRestoresTheTerminal) {
  RunResult result = RunUnderTerminal(Probe({"fatal", "stop"}));
  EXPECT_EQ(result.console, "stop\r\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.terminal_restored);
}

TEST(TerminalTest, StandardOutputThatCannotBeWrittenEndsTheRun) {
  for (bool terminal : {true, false}) {
    ProgramRun run = {.arguments = {"-h"}, .standard_output_file = "/dev/full"};
    RunResult result = terminal ? RunUnderTerminal(run) : RunWithoutTerminal(run);
    EXPECT_EQ(result.exit_code, ENOSPC) << terminal;
    EXPECT_NE(result.standard_error.find("trelvan: standard output: "), std::string::npos)
        << result.standard_error;
    EXPECT_TRUE(result.terminal_restored);
  }
}

// With standard error on the terminal the report is a line as the host
// writes it: the terminal has its own mode back, so the line ends at the
// left margin and the shell's prompt starts there.
TEST(TerminalTest, ChannelReportOnTheTerminalIsAHostLine) {
  ProgramRun run = {.arguments = {"-h"},
                    .standard_output_file = "/dev/full",
                    .standard_error_to_terminal = true};
  RunResult result = RunUnderTerminal(run);
  EXPECT_EQ(result.exit_code, ENOSPC);
  const std::string report = "trelvan: standard output: No space left on device\r\n";
  ASSERT_GE(result.console.size(), report.size());
  EXPECT_EQ(result.console.substr(result.console.size() - report.size()), report)
      << result.console;
  EXPECT_TRUE(result.terminal_restored);
}

// Standard output left non-blocking by a program that shares it: a full
// channel is waited for, not taken for a failed write.
TEST(TerminalTest, NonBlockingStandardOutputIsWaitedFor) {
  const std::string text(100000, 'x');
  ProgramRun run = Probe({"show", text});
  run.nonblocking_standard_output = true;
  RunResult result = RunWithoutTerminal(run);
  EXPECT_EQ(result.exit_code, 0) << result.standard_error.substr(text.size());
  EXPECT_EQ(result.standard_output.size(), text.size());
  EXPECT_TRUE(result.standard_output == text);
}

TEST(TerminalTest, ArgumentsAreDosWords) {
  ProgramRun run = Probe({"args", "-t", "", "C:/GAME/DATA", "a\\b", "/?"});
  run.argument0 = "./probe";
  run.working_directory = std::string(TRELVAN_CONSOLE_PROBE).substr(
      0, std::string(TRELVAN_CONSOLE_PROBE).rfind('/'));
  RunResult result = RunWithoutTerminal(run);
  EXPECT_EQ(result.standard_output, ".\\probe\r\nargs\r\n-t\r\nC:\\GAME\\DATA\r\na\\b\r\n\\?\r\n");
}

TEST(TerminalTest, ProgramPathWithoutSeparatorIsTheExecutable) {
  ProgramRun run = Probe({"args"});
  run.argument0 = "probe";
  RunResult result = RunWithoutTerminal(run);
  std::string expected = TRELVAN_CONSOLE_PROBE;
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(result.standard_output, expected + "\r\nargs\r\n");
}

TEST(TerminalTest, EnvironmentVariables) {
  ProgramRun set = Probe({"env", "TMP"});
  set.environment["TMP"] = "C:\\TEMP";
  EXPECT_EQ(RunWithoutTerminal(set).standard_output, "C:\\TEMP");

  ProgramRun unset = Probe({"env", "TMP"});
  unset.unset_environment = {"TMP"};
  EXPECT_EQ(RunWithoutTerminal(unset).standard_output, "");
}

}  // namespace
}  // namespace trelvan
