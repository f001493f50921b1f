// trelvan-make's command line: bad input gets a clear error, exit code 1
// (2 for a malformed command line) and no patch, not even a partial one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/run_scenario.h"
#include "testing/scratch_directory.h"
#include "testing/system_call_trace.h"
#include "testing/terminal_harness.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// ADDRESS_SANITIZED is set when either the clang feature check or GCC's macro reports
// AddressSanitizer. The two out-of-memory tests skip under it, because their address space limit
// leaves the sanitizer too little room.
#define ADDRESS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ADDRESS_SANITIZED 1
#endif

namespace trelvan {
namespace {

// Lists every entry below dir, files and directories alike, relative to its root. The list is
// sorted so that two listings of the same names compare equal whatever order the iterator yields
// them in. Tests compare a listing taken before a run with one taken after, to show that no patch
// or temporary file was left.
std::vector<std::string> Listing(const ScratchDirectory& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Host())) {
    names.push_back(entry.path().lexically_relative(dir.Host()).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs trelvan-make without a terminal, in dir, so relative names in the arguments resolve inside
// the scratch tree. It sets no environment of its own.
RunResult Make(const ScratchDirectory& dir, std::vector<std::string> arguments) {
  ProgramRun run;
  run.program = TRELVAN_MAKE_BINARY;
  run.arguments = std::move(arguments);
  run.working_directory = dir.Host();
  return RunWithoutTerminal(run);
}

// One refused command line. The message is what must follow "trelvan-make: " somewhere in the
// console output, not the whole output. The exit code is 1 for bad input and 2 for a malformed
// command line.
struct ErrorCase {
  const char* what;
  std::vector<std::string> arguments;
  std::string message;
  int exit_code = 1;
};

TEST(MakerCommandLineTest, BadInputGivesAClearErrorAndNoPatch) {
  ScratchDirectory dir;
  dir.Write("OLD.BIN", "old contents, old contents");
  dir.Write("NEW.BIN", "new contents, old contents");
  dir.Write("OLD/A.TXT", "a");
  dir.Write("NEW/A.TXT", "b");
  dir.Write("LONG/LONGNAME1.TXT", "x");
  dir.Write("SUBLONG/DIRECTORY/A.TXT", "x");
  dir.Write("EXT/A.TEXT", "x");
  // There are 1003 one-byte ASCII characters, so the text takes 1003 bytes in code page 437, one
  // more than the 1002 allowed.
  dir.Write("LONGINFO.TXT", std::string(1003, 'i'));
  // These four UTF-8 bytes are the single character U+1F600, which the expected message reports as
  // having no code page 437 form.
  dir.Write("SMILE.TXT", "\xF0\x9F\x98\x80");
  // This grows an empty file to exactly 2^31 = 2,147,483,648 bytes, the smallest size the message
  // calls "2 GiB or larger", without writing those bytes.
  ASSERT_EQ(truncate(dir.Write("HUGE.BIN", "").c_str(), int64_t{1} << 31), 0);
  dir.Write("NEWHUGE/A.TXT", "a");
  // The huge file sits inside a tree next to A.TXT, so it is met only after the tree patch was
  // begun.
  ASSERT_EQ(truncate(dir.Write("NEWHUGE/HUGE.BIN", "").c_str(), int64_t{1} << 31), 0);
  // SUB/A.TXT and sub/a.txt are two files on a case-sensitive host but one name to trelvan.
  dir.Write("CASE/SUB/A.TXT", "x");
  dir.Write("CASE/sub/a.txt", "y");
  dir.Write("INBACKUP/BACKUP/A.TXT", "x");
  // There are 21 copies of OLD.BIN before NEW.BIN, one older version past the limit of 20, hence
  // "(21 given)".
  std::vector<std::string> many = {"-o", "P.PAT"};
  for (int i = 0; i < 21; ++i) many.push_back("OLD.BIN");
  many.push_back("NEW.BIN");
  // Cases that expect exit code 2 are malformed command lines. For the skip range, "27,4" starts
  // past the end of OLD.BIN, whose "old contents, old contents" is 26 bytes.
  const ErrorCase cases[] = {
      {"missing older file", {"-o", "P.PAT", "NONE.BIN", "NEW.BIN"},
       "cannot read \"NONE.BIN\": No such file or directory"},
      {"missing newest file", {"-o", "P.PAT", "OLD.BIN", "NONE.BIN"}, "cannot read \"NONE.BIN\""},
      {"a directory for a file", {"-o", "P.PAT", "OLD", "NEW.BIN"}, "\"OLD\" is not a file"},
      {"a file for a tree", {"--tree", "-o", "P.PAT", "OLD.BIN", "NEW"}, "\"OLD.BIN\" is not a directory"},
      {"file of 2 GiB", {"-o", "P.PAT", "HUGE.BIN", "NEW.BIN"},
       "\"HUGE.BIN\" is 2 GiB or larger; a patch holds files below 2 GiB"},
      {"file of 2 GiB in the tree, after the patch was begun", {"--tree", "-o", "P.PAT", "OLD", "NEWHUGE"},
       "\"NEWHUGE/HUGE.BIN\" is 2 GiB or larger"},
      {"more than 20 versions", many, "more than 20 older versions (21 given)"},
      {"long name in the tree", {"--tree", "-o", "P.PAT", "OLD", "LONG"},
       "the file \"LONGNAME1.TXT\" is not an 8.3 name"},
      {"long directory in the tree", {"--tree", "-o", "P.PAT", "OLD", "SUBLONG"},
       "the file \"DIRECTORY\\A.TXT\" is not an 8.3 name"},
      {"long extension in the tree", {"--tree", "-o", "P.PAT", "OLD", "EXT"},
       "the file \"A.TEXT\" is not an 8.3 name"},
      {"names that differ in case only", {"--tree", "-o", "P.PAT", "OLD", "CASE"},
       "the files \"SUB\\A.TXT\" and \"sub\\a.txt\" differ only in case"},
      {"a file inside the backup directory", {"--tree", "-o", "P.PAT", "OLD", "INBACKUP"},
       "the file \"BACKUP\\A.TXT\" lies in the backup directory \"BACKUP\""},
      {"patch over an input", {"-o", "NEW.BIN", "OLD.BIN", "NEW.BIN"},
       "the patch \"NEW.BIN\" would replace the input \"NEW.BIN\""},
      {"backup outside the tree", {"--tree", "--backup", "../BAK", "-o", "P.PAT", "OLD", "NEW"},
       "the backup directory \"..\\BAK\" is not a name inside the tree"},
      {"rooted older name", {"--tree", "--rename", "A.TXT=/X.TXT", "-o", "P.PAT", "OLD", "NEW"},
       "the older name \"\\X.TXT\" is not a name inside the tree"},
      {"info text too long", {"--info", "LONGINFO.TXT", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"},
       "info text is 1003 bytes in code page 437, more than 1002"},
      {"info text the applier cannot show", {"--info", "SMILE.TXT", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"},
       "info text: character U+1F600 has no code page 437 form"},
      {"missing info file", {"--info", "NONE.TXT", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"},
       "cannot read \"NONE.TXT\""},
      {"nothing to patch", {"-o", "P.PAT", "NEW.BIN", "NEW.BIN"},
       "every older version equals \"NEW.BIN\"; there is nothing to patch"},
      {"skip range past the end", {"--skip", "27,4", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"},
       "the skip range starts beyond the end of \"OLD.BIN\""},
      {"self-applying patch without the applier",
       {"--self", "--applier", "NONE", "-o", "P.EXE", "OLD.BIN", "NEW.BIN"},
       "cannot read \"NONE\""},
      {"patch in a missing directory", {"-o", "NODIR/P.PAT", "OLD.BIN", "NEW.BIN"},
       "cannot create \"NODIR/P.PAT\": No such file or directory"},
      {"no patch named", {"OLD.BIN", "NEW.BIN"}, "no patch to write: give -o PATCH", 2},
      {"one version only", {"-o", "P.PAT", "NEW.BIN"}, "give at least one older version and the newest", 2},
      {"unknown option", {"-x", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"}, "unknown option -x", 2},
      {"malformed skip range", {"--skip", "12", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"},
       "--skip needs START,LENGTH", 2},
      {"skip range in tree mode", {"--tree", "--skip", "1,2", "-o", "P.PAT", "OLD", "NEW"},
       "--skip is for a single file, not --tree", 2},
      {"rename for a single file", {"--rename", "A=B", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"},
       "--rename is for --tree", 2},
      {"long names for a single file", {"--long-names", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"},
       "--long-names is for --tree", 2},
      {"no threads", {"--threads", "0", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"},
       "--threads needs a number from 1 to 1024", 2},
      {"threads not a number", {"--threads", "many", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"},
       "--threads needs a number from 1 to 1024", 2},
  };
  // Taken once, after setup. Every case, even one that names a patch in a missing directory, must
  // leave exactly these names behind.
  std::vector<std::string> before = Listing(dir);
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult result = Make(dir, c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code);
    // This uses a substring search because some messages, such as "cannot read \"NONE.BIN\"", are
    // given without the host's error text that follows them.
    EXPECT_NE(result.console.find("trelvan-make: " + c.message), std::string::npos) << result.console;
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(Listing(dir), before);
  }
}

// A disk that fills while the patch is written (a file size limit here).
TEST(MakerCommandLineTest, FullDiskLeavesNoPatch) {
  // A fixed seed gives the same 20,000 random bytes on every run. With an empty older version, the
  // patch must carry all of them, far more than the shell's file size limit of 8 blocks allows.
  ScratchDirectory dir;
  std::mt19937 rng(3);
  std::string random;
  for (int i = 0; i < 20000; ++i) random.push_back(static_cast<char>(rng()));
  dir.Write("OLD.BIN", "");
  dir.Write("NEW.BIN", random);
  ProgramRun run;
  run.program = "/bin/sh";
  // The limit is set in the shell and survives exec, so it binds trelvan-make itself.
  run.arguments = {"-c", std::string("ulimit -f 8; exec ") + TRELVAN_MAKE_BINARY + " -o P.PAT OLD.BIN NEW.BIN"};
  run.working_directory = dir.Host();
  RunResult result = RunWithoutTerminal(run);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.console.find("trelvan-make: cannot write \"P.PAT\": File too large"), std::string::npos)
      << result.console;
  // Only the two inputs remain: the partly written patch was removed.
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"NEW.BIN", "OLD.BIN"}));
}

// Every file below dir and its contents.
std::map<std::string, std::string> Contents(const ScratchDirectory& dir) {
  // Directories map to "(directory)", so comparing two maps checks the tree's shape as well as
  // every file's bytes.
  std::map<std::string, std::string> contents;
  for (const std::string& name : Listing(dir)) {
    contents[name] = std::filesystem::is_regular_file(dir.Host(name)) ? dir.Read(name) : "(directory)";
  }
  return contents;
}

// The seed is fixed, so every call with the same size returns the same bytes. The two shrinking
// tests therefore work on identical inputs.
std::string RandomBytes(size_t size) {
  std::mt19937 rng(5);
  std::string bytes(size, 0);
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

// bytes with a byte changed every 100000, from the first on.
std::string Changed(std::string bytes) {
  // For a 1 MiB input (1,048,576 bytes), the flips land at 0, 100000, … 1000000: 11 bytes spread
  // across the whole file.
  for (size_t i = 0; i < bytes.size(); i += 100000) bytes[i] ^= 1;
  return bytes;
}

// Another program shortens an input while the maker has it mapped (the
// maker is held right after mapping it, and let go once the file is
// shorter): the run ends with a message that names the input, whichever
// thread meets the lost bytes, and leaves neither a patch nor its
// temporary file.
TEST(MakerCommandLineTest, AnInputThatShrinksUnderTheRunEndsItWithNothingLeft) {
  // RunHeldAfterCall needs strace to stop the maker at a system call.
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "strace is not installed";
  const std::string big = RandomBytes(1 << 20);
  const std::string changed = Changed(big);
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* held_after_mapping;
    const char* shrinks;
  } cases[] = {
      {"an older version, read on every thread", {"-o", "P.PAT", "OLD.BIN", "NEW.BIN"}, "NEW.BIN",
       "OLD.BIN"},
      {"an older version, on one thread", {"--threads", "1", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"},
       "NEW.BIN", "OLD.BIN"},
      {"the newest version of a tree's file, the patch begun", {"--tree", "-o", "P.PAT", "OLD", "NEW"},
       "OLD/BIG.DAT", "NEW/BIG.DAT"},
      {"a file new to the tree, stored whole", {"--tree", "-o", "P.PAT", "OLD", "NEW"},
       "NEW/ADDED.DAT", "NEW/ADDED.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    dir.Write("OLD.BIN", big);
    dir.Write("NEW.BIN", changed);
    dir.Write("OLD/A.TXT", "a");
    dir.Write("NEW/A.TXT", "b");
    dir.Write("NEW/ADDED.DAT", changed);
    dir.Write("OLD/BIG.DAT", big);
    dir.Write("NEW/BIG.DAT", changed);
    const std::vector<std::string> listing = Listing(dir);
    std::map<std::string, std::string> expected = Contents(dir);
    // The shrinking is the test's own doing, so the expected contents hold the first 4096 bytes
    // for that file. Every other file must be byte for byte as before.
    const std::string kept = dir.Read(c.shrinks).substr(0, 4096);
    expected[c.shrinks] = kept;
    ProgramRun run;
    run.program = TRELVAN_MAKE_BINARY;
    run.arguments = c.arguments;
    run.working_directory = dir.Host();
    bool held = false;
    // The maker is stopped after its close call on held_after_mapping. The lambda shrinks
    // c.shrinks to 4096 bytes before the maker continues. In the last case, the same file is held
    // and shrunk.
    RunResult result = RunHeldAfterCall(
        run, "close", dir.Host(c.held_after_mapping),
        [&] { std::filesystem::resize_file(dir.Host(c.shrinks), kept.size()); }, &held);
    // If the hold never happened, the file never shrank and the checks below would prove nothing.
    ASSERT_TRUE(held);
    EXPECT_EQ(result.exit_code, 1);
    // The message must be the whole console output. Without a terminal, no progress bar precedes
    // it.
    EXPECT_EQ(result.console, std::string("trelvan-make: cannot read \"") + c.shrinks +
                                  "\": the file shrank or its disk failed while the patch was made\n");
    EXPECT_EQ(result.standard_output, "");
    // The listing must be unchanged: neither the patch nor its temporary file may remain.
    EXPECT_EQ(Listing(dir), listing);
    EXPECT_TRUE(Contents(dir) == expected) << "a file changed";
  }
}

// On a terminal, the progress bar's line is cleared before the message of
// an input that shrank.
TEST(MakerCommandLineTest, AShrinkingInputClearsTheProgressBarBeforeItsMessage) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "strace is not installed";
  ScratchDirectory dir;
  dir.Write("OLD.BIN", RandomBytes(1 << 20));
  dir.Write("NEW.BIN", Changed(dir.Read("OLD.BIN")));
  ProgramRun run;
  run.program = "/bin/sh";
  // Sending standard error to /dev/tty points it at the harness's terminal, so the maker sees a
  // terminal and draws its bar.
  run.arguments = {"-c", std::string("exec ") + TRELVAN_MAKE_BINARY + " -o P.PAT OLD.BIN NEW.BIN 2>/dev/tty"};
  run.working_directory = dir.Host();
  bool held = false;
  RunResult result = RunHeldAfterCall(
      run, "close", dir.Host("NEW.BIN"),
      [&] { std::filesystem::resize_file(dir.Host("OLD.BIN"), 4096); }, &held, RunUnderTerminal);
  ASSERT_TRUE(held);
  EXPECT_EQ(result.exit_code, 1);
  // The bar at 0% is followed by a carriage return, 48 blanks and another carriage return. This
  // wipes the bar's line so that the message starts at column one.
  EXPECT_NE(result.console.find("0%\r" + std::string(48, ' ') + "\rtrelvan-make: cannot read \"OLD.BIN\""),
            std::string::npos)
      << result.console;
}

// A progress bar on standard error when that is a terminal; none otherwise.
TEST(MakerCommandLineTest, ProgressBarOnlyOnATerminal) {
  ScratchDirectory dir;
  std::string bytes(300000, 'x');
  // Every seventh byte takes its index's low byte, so the input is not one repeated character. A
  // single byte then differs in NEW.BIN.
  for (size_t i = 0; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i);
  dir.Write("OLD.BIN", bytes);
  bytes[1000] = 'y';
  dir.Write("NEW.BIN", bytes);
  ProgramRun run;
  run.program = "/bin/sh";
  run.arguments = {"-c", std::string("exec ") + TRELVAN_MAKE_BINARY + " -o P.PAT OLD.BIN NEW.BIN 2>/dev/tty"};
  run.working_directory = dir.Host();
  RunResult shown = RunUnderTerminal(run);
  EXPECT_EQ(shown.exit_code, 0);
  // This matches the bar's closing bracket followed by the finished percentage.
  EXPECT_NE(shown.console.find("] 100%"), std::string::npos) << shown.console;
  RunResult hidden = Make(dir, {"-o", "Q.PAT", "OLD.BIN", "NEW.BIN"});
  EXPECT_EQ(hidden.exit_code, 0);
  // Without a terminal, not even one '%' may appear.
  EXPECT_EQ(hidden.console.find('%'), std::string::npos) << hidden.console;
}

// A number as the maker writes sizes: 1,234,567.
std::string Grouped(size_t number) {
  // For 1234567 the digits number 7, and a comma goes before index i when (7 - i) % 3 == 0, at i =
  // 1 and i = 4, giving "1,234,567". Numbers below 1000 get no comma.
  std::string digits = std::to_string(number);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// A made patch is summed up on standard error: its size, and how it is
// meant to be shipped.
TEST(MakerCommandLineTest, SummaryGivesTheSizeAndHowToShip) {
  ScratchDirectory dir;
  dir.Write("OLD.BIN", std::string(5000, 'o'));
  dir.Write("NEW.BIN", std::string(5000, 'n'));
  // The summary for --self hard-codes this size as "1,234,567".
  constexpr size_t kApplierSize = 1234567;
  dir.Write("APPLIER", std::string(kApplierSize, 'a'));
  const std::string kCompress =
      ".\nIt is made to be compressed for shipping (with xz or in a zip archive, for instance), "
      "which\nmakes it far smaller; --small makes a patch to ship as it is.\n";
  struct Case {
    std::vector<std::string> options;
    // The summary, with {total} and {patch} for the sizes.
    std::string summary;
  } cases[] = {
      {{"-o", "P.PAT"}, "trelvan-make: wrote \"P.PAT\", {total} bytes" + kCompress},
      {{"--small", "-o", "P.PAT"},
       "trelvan-make: wrote \"P.PAT\", {total} bytes, made to be shipped as it is\n"},
      {{"--self", "--applier", "APPLIER", "-o", "P.EXE"},
       "trelvan-make: wrote \"P.EXE\", {total} bytes: a self-applying program, the applier "
       "1,234,567 bytes and the patch {patch}" + kCompress},
  };
  for (const Case& c : cases) {
    // The first option is enough to tell the cases apart in the trace.
    SCOPED_TRACE(c.options[0]);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {"OLD.BIN", "NEW.BIN"});
    RunResult result = Make(dir, arguments);
    ASSERT_EQ(result.exit_code, 0) << result.console;
    EXPECT_EQ(result.standard_output, "");
    // The options end with "-o" and the patch name, and the two inputs are appended after them, so
    // the patch name is third from the end.
    size_t total = dir.Read(arguments[arguments.size() - 3]).size();
    // A self-applying program holds the applier followed by the patch, so the patch part is the
    // total less the applier's 1,234,567 bytes.
    size_t patch = total - (c.options[0] == "--self" ? kApplierSize : 0);
    std::string summary = c.summary;
    // 7 is the length of "{total}" and of "{patch}", the placeholder being replaced.
    summary.replace(summary.find("{total}"), 7, Grouped(total));
    if (summary.find("{patch}") != std::string::npos) {
      summary.replace(summary.find("{patch}"), 7, Grouped(patch));
    }
    EXPECT_EQ(result.console, summary);
  }
}

// Runs trelvan-make in dir with the arguments under a 200 MB address space
// limit: it must end out of memory.
void ExpectOutOfMemory(const ScratchDirectory& dir, const std::string& arguments) {
  ProgramRun run;
  run.program = "/bin/sh";
  // ulimit -v caps the address space of the shell, and exec passes the cap on to trelvan-make.
  run.arguments = {"-c", std::string("ulimit -v 200000; exec ") + TRELVAN_MAKE_BINARY + " " + arguments};
  run.working_directory = dir.Host();
  RunResult result = RunWithoutTerminal(run);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.console.find("trelvan-make: out of memory"), std::string::npos) << result.console;
}

// Memory that runs out half way through a tree (an address space limit
// here) ends the work with a message and without a patch.
TEST(MakerCommandLineTest, MemoryRunningOutLeavesNoPatch) {
#ifdef ADDRESS_SANITIZED
  GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#endif
  ScratchDirectory dir;
  std::mt19937 rng(4);
  // This is 40 << 20 = 41,943,040 random bytes. Flipping one bit of it makes a new version the
  // maker must compare in full.
  std::string big(40 << 20, 0);
  for (char& c : big) c = static_cast<char>(rng());
  dir.Write("OLD/BIG.DAT", big);
  big[1000] ^= 1;
  dir.Write("NEW/BIG.DAT", big);
  dir.Write("NEW/A.TXT", "first");
  ExpectOutOfMemory(dir, "--tree -o P.PAT OLD NEW");
  // Only the inputs remain: no P.PAT and no temporary file.
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"NEW", "NEW/A.TXT", "NEW/BIG.DAT", "OLD",
                                                    "OLD/BIG.DAT"}));
}

// An input larger than the address space left is out of memory too, not a
// file that cannot be read.
TEST(MakerCommandLineTest, AnInputBeyondTheAddressSpaceIsOutOfMemory) {
#ifdef ADDRESS_SANITIZED
  GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#endif
  ScratchDirectory dir;
  dir.Write("NEW.BIN", "new");
  // The file is grown to 1 GiB without writing it. That is more than the 200 MB limit leaves room
  // to map.
  std::filesystem::resize_file(dir.Write("OLD.BIN", "old"), int64_t{1} << 30);  // sparse
  ExpectOutOfMemory(dir, "-o P.PAT OLD.BIN NEW.BIN");
  EXPECT_FALSE(dir.Exists("P.PAT"));
}

TEST(MakerCommandLineTest, HelpShowsUsage) {
  ScratchDirectory dir;
  RunResult result = Make(dir, {"--help"});
  EXPECT_EQ(result.exit_code, 0);
  // rfind at position 0 tests that the usage line begins standard output. Help writes nothing to
  // the console.
  EXPECT_EQ(result.standard_output.rfind("Usage: trelvan-make [options] -o PATCH OLD... NEW\n", 0), 0u);
  EXPECT_EQ(result.console, "");
}

// A self-applying patch takes the name its vendor gives it, as any other
// program does, and runs under it: with no arguments it searches drive C:
// for its target and patches it once the user says yes.
TEST(MakerCommandLineTest, SelfApplyingPatchUnderAnyName) {
  // The names cover one with no extension, a lowercase .exe, and one with a blank and an uppercase
  // .EXE.
  for (const char* name : {"game-update-1.2", "update-2026.exe", "Game Update.EXE"}) {
    SCOPED_TRACE(name);
    ScratchDirectory dir;
    dir.Write("OLD.BIN", "old contents, old contents");
    dir.Write("NEW.BIN", "new contents, old contents");
    // C stands for drive C:, so this file is the target reported as "C:\GAMES\GAME.BIN".
    dir.Write("C/GAMES/GAME.BIN", "old contents, old contents");
    const std::string program = dir.Host(std::string("C/DOWNLOAD/") + name);
    std::filesystem::create_directories(dir.Host("C/DOWNLOAD"));
    RunResult made = Make(dir, {"--self", "-o", program, "OLD.BIN", "NEW.BIN"});
    ASSERT_EQ(made.exit_code, 0) << made.console;

    // The program runs from C/DOWNLOAD with no arguments, and "y" answers its question.
    ProgramRun run = DiskRun(dir, "C/DOWNLOAD", {}, "y");
    run.program = program;
    RunResult result = RunUnderTerminal(run);
    EXPECT_EQ(result.exit_code, 0) << result.console;
    const std::string end = "Patching file \"C:\\GAMES\\GAME.BIN\".\r\n\r\nDone.";
    // This guards the substr below against output shorter than the expected ending.
    ASSERT_GE(result.standard_output.size(), end.size()) << result.standard_output;
    EXPECT_EQ(result.standard_output.substr(result.standard_output.size() - end.size()), end)
        << result.standard_output;
    EXPECT_EQ(dir.Read("C/GAMES/GAME.BIN"), "new contents, old contents");
  }
}

// Every spelling of the output option makes the same patch, options may
// follow the files, and "--" lets a file's name begin with "-".
TEST(MakerCommandLineTest, OptionSpellings) {
  ScratchDirectory dir;
  dir.Write("OLD.BIN", "old contents, old contents");
  // A name beginning with "-" can only be given after "--".
  dir.Write("-OLD.BIN", "old contents, old contents");
  dir.Write("NEW.BIN", "new contents, old contents");
  ASSERT_EQ(Make(dir, {"-o", "REF.PAT", "OLD.BIN", "NEW.BIN"}).exit_code, 0);
  const std::vector<std::string> spellings[] = {
      {"--output", "P.PAT", "OLD.BIN", "NEW.BIN"},
      {"--output=P.PAT", "OLD.BIN", "NEW.BIN"},
      {"-oP.PAT", "OLD.BIN", "NEW.BIN"},
      {"OLD.BIN", "NEW.BIN", "-o", "P.PAT"},
      {"-o", "P.PAT", "--", "-OLD.BIN", "NEW.BIN"},
  };
  for (const std::vector<std::string>& arguments : spellings) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    // Removing P.PAT first makes each spelling's patch its own, not one left by the previous
    // spelling.
    std::filesystem::remove(dir.Host("P.PAT"));
    RunResult result = Make(dir, arguments);
    EXPECT_EQ(result.exit_code, 0) << result.console;
    EXPECT_EQ(dir.Read("P.PAT"), dir.Read("REF.PAT"));
  }
  // Without "--", "-OLD.BIN" is read as options, and its first letter, O, is unknown, so the exit
  // code is 2.
  RunResult unknown = Make(dir, {"-o", "P.PAT", "-OLD.BIN", "NEW.BIN"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.console.find("trelvan-make: unknown option -O"), std::string::npos)
      << unknown.console;
}

// The same inputs give the same patch, byte for byte.
TEST(MakerCommandLineTest, OutputIsDeterministic) {
  ScratchDirectory dir;
  for (const char* tree : {"OLD", "NEW"}) {
    for (int i = 0; i < 12; ++i) {
      // This makes 12 files spread over D0, D1 and D2. Each differs in size and letter, and each
      // ends with its tree and name, so every file differs between OLD and NEW.
      std::string name = std::string(tree) + "/D" + std::to_string(i % 3) + "/F" + std::to_string(i);
      dir.Write(name, std::string(3000 + i * 100, static_cast<char>('a' + i)) + tree + name);
    }
  }
  ASSERT_EQ(Make(dir, {"--tree", "-o", "ONE.PAT", "OLD", "NEW"}).exit_code, 0);
  ASSERT_EQ(Make(dir, {"--tree", "-o", "TWO.PAT", "OLD", "NEW"}).exit_code, 0);
  EXPECT_EQ(dir.Read("ONE.PAT"), dir.Read("TWO.PAT"));
  // The size check keeps two empty or trivial patches from passing as equal.
  EXPECT_GT(dir.Read("ONE.PAT").size(), 100u);
}

}  // namespace
}  // namespace trelvan
