/*
 * Checks start-up both as a whole program and in part. Each command line in a table runs as a
 * child process, once under a terminal and once without one. Its console text after the banner,
 * its standard output and its exit code are compared byte for byte. ParseCommandLine is also
 * called in process, against a global settings record that is reset around each test, so the
 * fields it fills can be read. Copies of the built program with chosen last four bytes check that
 * a self-applying patch is recognised from the program's own file.
 */
#include "app/command_line.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "console/run_settings.h"
#include "platform/terminal.h"
#include "testing/in_process.h"
#include "testing/terminal_harness.h"

namespace trelvan {
namespace {

// Must match ShowBanner byte for byte. main writes it before parsing, so every run's console
// starts with it, even a run that ends at the first argument.
const std::string kBanner =
    "Trelvan 2.0c for DOS/Windows3.1 (available for Windows 95/NT, Linux and OS/2)\r\n\r\n"
    "Brings older files and directory trees up to date from a small patch.\r\n\r\n"
    "Free to use and to pass on. Replaced files are kept in a backup directory.\r\n\r\n";

// Usage and short options as standard output carries them. It is printed by -h, by every rejected
// option, by too many parameters and by an empty command line.
const std::string kUsage =
    "Usage: Trelvan [options] patchname [old] [new]\r\n\r\n"
    "patchname: patch you want to apply\r\n"
    "old: path to older data\r\n"
    "new: path to create newer data at\r\n"
    "\r\noptions:\r\n\r\n"
    " -h    show this message\r\n"
    " -t    testing mode, test apply the patch\r\n"
    " -auto scan hardisks for patch targets\r\n";

// Only --help adds this after the usage.
const std::string kLongOptions =
    " --help    show this message\r\n"
    " --version show the program's version\r\n";

const std::string kNotDosNames =
    "Unfortunatly Trelvan for DOS can access only 8.3 DOS format\r\n"
    "filenames, try Trelvan for Win95 to use long filenames.\r\n";

// One name level of 256 characters, longer than any host's name. It fails the name check before
// the length check is reached.
const std::string kLongLevel(256, 'L');

// 130 levels of two characters each make 260 characters. Every level is a short name, so only the
// whole-path limit of 255 rejects it.
const std::string kLongPath = [] {
  std::string path;
  for (int i = 0; i < 130; ++i) path += "A/";
  return path;
}();

// What a command line leads to, on each channel, byte for byte.
struct Outcome {
  std::vector<std::string> arguments;
  std::string console;  // after the banner
  std::string standard_output;
  // 0 for usage on request, help and version; 1 for an empty command line and for every error in
  // the table.
  int exit_code;
};

// -h, --help and --version end the run at once, so later words go unread. The empty command line
// reaches main's check for a missing patch name. ABCDEFGHI.PAT passes the name check and fails
// only when the container is opened.
const Outcome kOutcomes[] = {
    {{}, "", kUsage, 1},
    {{"-h"}, "", kUsage, 0},
    {{"UPDATE.PAT", "-h"}, "", kUsage, 0},
    {{"-t", "-auto", "-t", "-h"}, "", kUsage, 0},
    {{"-x", "-h"}, "Illegal option \"-x\".\r\n", kUsage, 1},
    {{"-H"}, "Illegal option \"-H\".\r\n", kUsage, 1},
    {{"-T"}, "Illegal option \"-T\".\r\n", kUsage, 1},
    {{"-Auto"}, "Illegal option \"-Auto\".\r\n", kUsage, 1},
    {{"-"}, "Illegal option \"-\".\r\n", kUsage, 1},
    {{"--help"}, "", kUsage + kLongOptions, 0},
    {{"UPDATE.PAT", "-t", "--help", "-x"}, "", kUsage + kLongOptions, 0},
    {{"--version"}, "", "trelvan 2.0c\r\n", 0},
    {{"--version", "ABCDEFGHI.PAT"}, "", "trelvan 2.0c\r\n", 0},
    {{"--Help"}, "Illegal option \"--Help\".\r\n", kUsage, 1},
    {{"--help=all"}, "Illegal option \"--help=all\".\r\n", kUsage, 1},
    {{"-version"}, "Illegal option \"-version\".\r\n", kUsage, 1},
    {{"-x", "--version"}, "Illegal option \"-x\".\r\n", kUsage, 1},
    // Read strictly from left to right: the first problem ends the run.
    {{"A", "B", "C", "-x"}, "Illegal option \"-x\".\r\n", kUsage, 1},
    {{"-x", "A", "B", "C", "D"}, "Illegal option \"-x\".\r\n", kUsage, 1},
    {{"A", "B", "C", "D", "-h"}, "Too many parameters!", kUsage, 1},
    {{"A", "B", "C", "D", "--help"}, "Too many parameters!", kUsage, 1},
    // The name checks come after the whole command line: long levels pass,
    // a level longer than any host's name does not, before a path that is
    // too long as a whole.
    {{kLongLevel + ".PAT", "-h"}, "", kUsage, 0},
    {{"ABCDEFGHI.PAT"}, "\r\nError, can't open file \"ABCDEFGHI.PAT\" for reading!\r\n", "", 1},
    {{kLongLevel}, kNotDosNames, "", 1},
    {{"UPDATE.PAT", "OLD\\" + kLongLevel}, kNotDosNames, "", 1},
    {{"UPDATE.PAT", ".", "NEW/" + kLongLevel}, kNotDosNames, "", 1},
    {{kLongPath}, "\r\nError, path longer than 255 characters!\r\n", "", 1},
};

// Under a terminal nothing may reach standard error, and the terminal must be restored on every
// exit, usage and fatal errors included.
TEST(CommandLineTest, OutcomesUnderATerminal) {
  for (const Outcome& expected : kOutcomes) {
    SCOPED_TRACE(::testing::PrintToString(expected.arguments));
    RunResult result = RunUnderTerminal({.arguments = expected.arguments});
    EXPECT_EQ(result.console, kBanner + expected.console);
    EXPECT_EQ(result.standard_output, expected.standard_output);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(result.exit_code, expected.exit_code);
    EXPECT_TRUE(result.terminal_restored);
  }
}

// The same table without a terminal must give the same console text, standard output and exit
// code. Standard error and terminal state are not compared here.
TEST(CommandLineTest, OutcomesWithoutATerminalUseStandardError) {
  for (const Outcome& expected : kOutcomes) {
    SCOPED_TRACE(::testing::PrintToString(expected.arguments));
    RunResult result = RunWithoutTerminal({.arguments = expected.arguments});
    EXPECT_EQ(result.console, kBanner + expected.console);
    EXPECT_EQ(result.standard_output, expected.standard_output);
    EXPECT_EQ(result.exit_code, expected.exit_code);
  }
}

TEST(CommandLineTest, TestModeNoticeFollowsTheBannerOnStandardOutput) {
  RunResult result = RunWithoutTerminal({.arguments = {"-t", "NOPATCH.PAT"}});
  EXPECT_EQ(result.console.substr(0, kBanner.size()), kBanner);
  EXPECT_EQ(result.standard_output.substr(0, 50),
            "Testmode enabled, testing applying patch only.\r\n\r\n");
}

class ParseCommandLineTest : public ::testing::Test {
 protected:
  // ParseCommandLine sets auto_search and patch_name but never clears them, so the global record
  // is reset on both sides to keep tests apart.
  void SetUp() override { g_settings = RunSettings(); }
  void TearDown() override { g_settings = RunSettings(); }

  // Parses the words as the command line of a program started as "trelvan".
  InProcessOutcome Parse(std::vector<std::string> words) {
    // Argument zero is the program name; the expected settings show it is never read as a
    // positional word.
    words.insert(words.begin(), "trelvan");
    std::vector<char*> argv;
    // argv points into words, which outlives the call below. The null entry ends the list as a C
    // argv does.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    SetProgramArguments(static_cast<int>(words.size()), argv.data());
    // An exit inside the parse is reported in the outcome instead of ending the test process.
    return RunInProcess([] { ParseCommandLine(); });
  }
};

TEST_F(ParseCommandLineTest, FillsTheRunSettings) {
  struct Case {
    std::vector<std::string> words;
    std::string patch_name, source_path, destination_path;
    bool test_mode, auto_search;
  } cases[] = {
      {{"UPDATE.PAT"}, "UPDATE.PAT", ".", ".", false, false},
      {{"UPDATE.PAT", "OLD"}, "UPDATE.PAT", "OLD", "OLD", false, false},
      {{"UPDATE.PAT", "OLD", "NEW"}, "UPDATE.PAT", "OLD", "NEW", false, false},
      {{"-t", "UPDATE.PAT", "-auto", "OLD", "-t", "NEW", "-auto"}, "UPDATE.PAT", "OLD", "NEW",
       true, true},
      // A word starting with a slash is a name, and "/" is read as "\".
      {{"/?"}, "\\?", ".", ".", false, false},
      {{"SUB/ABCDEFGH.PAT", "C:/GAME"}, "SUB\\ABCDEFGH.PAT", "C:\\GAME", "C:\\GAME", false,
       false},
      // A DOS command line has no empty words.
      {{"", "UPDATE.PAT", ""}, "UPDATE.PAT", ".", ".", false, false},
  };
  // The fourth case shows that options may sit between and after positional words, and may repeat.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // Reset for each case, since an auto_search set by one case would otherwise survive into the
    // next.
    g_settings = RunSettings();
    InProcessOutcome outcome = Parse(c.words);
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(g_settings.patch_name, c.patch_name);
    EXPECT_EQ(g_settings.source_path, c.source_path);
    EXPECT_EQ(g_settings.destination_path, c.destination_path);
    EXPECT_EQ(g_settings.test_mode, c.test_mode);
    EXPECT_EQ(g_settings.auto_search, c.auto_search);
  }
}

// A self-applying patch starts counting positional words at the source path, so the first word is
// the old directory and patch_name keeps the program's own name.
TEST_F(ParseCommandLineTest, AnAppendedContainerShiftsThePositionalWords) {
  struct Case {
    std::vector<std::string> words;
    std::string source_path, destination_path;
  } cases[] = {
      {{}, ".", "."},
      {{"OLD"}, "OLD", "OLD"},
      {{"OLD", "NEW"}, "OLD", "NEW"},
      {{"-t", "OLD", "-auto"}, "OLD", "OLD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    g_settings = RunSettings();
    // Set as DetectEmbeddedPatch leaves them for a program that ends with the container magic.
    g_settings.patch_name = "SELF.EXE";
    g_settings.auto_search = true;
    g_settings.embedded_patch = true;
    InProcessOutcome outcome = Parse(c.words);
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(g_settings.patch_name, "SELF.EXE");
    EXPECT_EQ(g_settings.source_path, c.source_path);
    EXPECT_EQ(g_settings.destination_path, c.destination_path);
    EXPECT_TRUE(g_settings.auto_search);
  }

  // For a self-applying patch, three words reach the slot past the destination. The console gets
  // the message without a line end, standard output gets the usage, and the exit code is 1.
  g_settings.embedded_patch = true;
  InProcessOutcome too_many = Parse({"OLD", "NEW", "MORE"});
  EXPECT_TRUE(too_many.exited);
  EXPECT_EQ(too_many.exit_code, 1);
  EXPECT_EQ(too_many.console, "Too many parameters!");
  EXPECT_EQ(too_many.standard_output, kUsage);
}

// Copies of the trelvan program file in a fresh directory with an 8.3 name.
class ProgramCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tvXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // The program with the given last four bytes appended.
  std::string Copy(const std::string& name, const std::string& ending) {
    // Reads the whole built program. The ending is written last, so its four bytes are the file's
    // last four, which is where DetectEmbeddedPatch looks.
    std::ifstream in(TRELVAN_BINARY, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string path = directory_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes << "\x10\x00\x00\x00" << ending;
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string directory_;
};

// kNotMagic differs from kMagic only in its last byte, so the plain copy is a near miss.
const std::string kMagic("\x43\x84\x7F\x3E", 4);
const std::string kNotMagic("\x43\x84\x7F\x3F", 4);

TEST_F(ProgramCopyTest, AnAppendedContainerTakesTheFirstPositionalSlot) {
  // Three words are one too many only for a self-applying patch.
  std::vector<std::string> words = {"A", "B", "C", "-h"};
  // With the magic, A takes the source slot, B the destination and C overflows, before -h is
  // reached.
  RunResult embedded = RunWithoutTerminal({.program = Copy("selfpat", kMagic), .arguments = words});
  EXPECT_EQ(embedded.console, kBanner + "Too many parameters!");
  EXPECT_EQ(embedded.exit_code, 1);

  // Without it, A, B and C fill the three slots, and -h ends the run with usage and exit code 0.
  RunResult plain = RunWithoutTerminal({.program = Copy("plain", kNotMagic), .arguments = words});
  EXPECT_EQ(plain.console, kBanner);
  EXPECT_EQ(plain.standard_output, kUsage);
  EXPECT_EQ(plain.exit_code, 0);
}

// A self-applying patch answers the long options as the program does,
// before it looks for its target.
TEST_F(ProgramCopyTest, ASelfApplyingPatchAnswersTheLongOptions) {
  const std::string program = Copy("selfpat", kMagic);
  // Options are handled while parsing, before RunPatch, so the long options exit before any target
  // search.
  RunResult help = RunWithoutTerminal({.program = program, .arguments = {"--help"}});
  EXPECT_EQ(help.console, kBanner);
  EXPECT_EQ(help.standard_output, kUsage + kLongOptions);
  EXPECT_EQ(help.exit_code, 0);
  RunResult version = RunWithoutTerminal({.program = program, .arguments = {"OLD", "--version"}});
  EXPECT_EQ(version.standard_output, "trelvan 2.0c\r\n");
  EXPECT_EQ(version.exit_code, 0);
}

TEST_F(ProgramCopyTest, OwnFileIsFoundWhateverArgumentZeroSays) {
  std::string program = Copy("selfpat", kMagic);
  std::vector<std::string> words = {"A", "B", "C", "-h"};
  // Started through the search path: argument 0 names no file, the
  // system's record of the executable is used.
  RunResult by_name =
      RunWithoutTerminal({.program = program, .arguments = words, .argument0 = "selfpat"});
  EXPECT_EQ(by_name.console, kBanner + "Too many parameters!");
  EXPECT_EQ(by_name.exit_code, 1);

  RunResult relative = RunWithoutTerminal(
      {.program = program, .arguments = words, .argument0 = "./selfpat", .working_directory = directory_});
  EXPECT_EQ(relative.console, kBanner + "Too many parameters!");

  // A path that names no file: not a self-applying patch.
  RunResult missing =
      RunWithoutTerminal({.program = program, .arguments = words, .argument0 = "./nosuch/selfpat"});
  // Banner alone and exit code 0 mean A, B and C fitted, so the copy was not taken for a patch.
  EXPECT_EQ(missing.console, kBanner);
  EXPECT_EQ(missing.exit_code, 0);
}

}  // namespace
}  // namespace trelvan
