#include "app/run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "delta/staging.h"
#include "testing/in_process.h"
#include "testing/run_scenario.h"
#include "testing/step_encoder.h"
#include "testing/system_call_trace.h"

namespace trelvan {
namespace {

TEST(SetTempDirectoryTest, TakesTmpThenTempThenCurrentDirectory) {
  struct Case {
    const char* tmp;   // nullptr: unset
    const char* temp;
    const char* expected;
  };
  const Case cases[] = {
      {"C:\\TEMP", "D:\\", "C:\\TEMP\\"},
      {nullptr, "D:\\", "D:\\"},
      {"", "D:\\X", "D:\\X\\"},  // an empty value counts as unset
      {nullptr, nullptr, ".\\"},
      {"", "", ".\\"},
      {"/tmp/", nullptr, "/tmp/\\"},  // only a backslash ends a directory
  };
  for (const Case& c : cases) {
    c.tmp ? setenv("TMP", c.tmp, 1) : unsetenv("TMP");
    c.temp ? setenv("TEMP", c.temp, 1) : unsetenv("TEMP");
    SetTempDirectory();
    EXPECT_EQ(g_temp_directory, c.expected) << (c.tmp ? c.tmp : "-") << " " << (c.temp ? c.temp : "-");
  }
  unsetenv("TMP");
  unsetenv("TEMP");
}

TEST(SetTempDirectoryTest, DirectoryThatWouldPassTheLengthLimitEndsTheRun) {
  setenv("TMP", std::string(255, 'T').c_str(), 1);
  InProcessOutcome outcome = RunInProcess([] { SetTempDirectory(); });
  unsetenv("TMP");
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.console, "\r\nError, path longer than 255 characters!\r\n");
}

const std::string kOldGame = "old game program, version 1";
const std::string kNewGame = "new game program, version 2 with more";
const std::string kOldData = "level data 1";
const std::string kNewData = "level data 2, longer";
const std::string kReadme = "read me first";

// A tree patch for OLD\GAME.EXE and OLD\SUB\LEVEL.DAT with an embedded
// NEW.TXT between them; replaced files go to BACKUP.
ContainerLayout TreePatch() {
  ContainerLayout layout;
  layout.info_text = std::string("Game update") + '\0' + "second line";
  layout.backup_directory = "BACKUP";
  layout.entries = {PatchedFile("GAME.EXE", kOldGame, kNewGame),
                    StampedEmbeddedFile("NEW.TXT", kReadme),
                    PatchedFile("SUB\\LEVEL.DAT", kOldData, kNewData)};
  return layout;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("PATCH.PAT", ContainerBytes(TreePatch()));
    dir_.Write("OLD/GAME.EXE", kOldGame);
    dir_.Write("OLD/SUB/LEVEL.DAT", kOldData);
  }

  void ExpectOldTreeUntouched() {
    EXPECT_EQ(dir_.Read("OLD/GAME.EXE"), kOldGame);
    EXPECT_EQ(dir_.Read("OLD/SUB/LEVEL.DAT"), kOldData);
    EXPECT_FALSE(dir_.Exists("OLD/NEW.TXT"));
    EXPECT_FALSE(dir_.Exists("OLD/BACKUP"));
  }

  void ExpectStamped(const std::string& name) {
    struct stat status;
    ASSERT_EQ(stat(dir_.Host(name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_mtime, ScenarioStampTime()) << name;
  }

  ScratchDirectory dir_;
};

const std::string kCheckLines =
    "Checking patchinfo for file \"GAME.EXE\".\r\n"
    "Skipping embedded file \"NEW.TXT\".\r\n"
    "Checking patchinfo for file \"SUB\\LEVEL.DAT\".\r\n";

TEST_F(RunTest, AppliesTreeAfterCheckingItWithBackups) {
  RunResult result = RunUnderTerminal(DiskRun(dir_, "", {"PATCH.PAT", "OLD"}));
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_EQ(result.standard_output,
            kCheckLines +
                "\r\nTest Ok. Now applying the patch.\r\n\r\n"
                "Patching file \"GAME.EXE\".\r\n"
                "Writing embedded file \"NEW.TXT\".\r\n"
                "Patching file \"SUB\\LEVEL.DAT\".\r\n"
                "\r\nDone.");
  EXPECT_NE(result.console.find("Game update\r\nsecond line\r\n"), std::string::npos);

  EXPECT_EQ(dir_.Read("OLD/GAME.EXE"), kNewGame);
  EXPECT_EQ(dir_.Read("OLD/SUB/LEVEL.DAT"), kNewData);
  EXPECT_EQ(dir_.Read("OLD/NEW.TXT"), kReadme);
  EXPECT_EQ(dir_.Read("OLD/BACKUP/GAME.EXE"), kOldGame);
  EXPECT_EQ(dir_.Read("OLD/BACKUP/SUB/LEVEL.DAT"), kOldData);
  for (const char* name : {"OLD/GAME.EXE", "OLD/SUB/LEVEL.DAT", "OLD/NEW.TXT"}) ExpectStamped(name);
  EXPECT_EQ(FilesIn(dir_.Host("TMP")), std::vector<std::string>{});
}

TEST_F(RunTest, TestModeChecksAndChangesNothing) {
  RunResult result = RunUnderTerminal(DiskRun(dir_, "", {"-t", "PATCH.PAT", "OLD"}));
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_EQ(result.standard_output, "Testmode enabled, testing applying patch only.\r\n\r\n" +
                                        kCheckLines + "\r\nOk. Patch applicable to \"OLD\".\r\n" +
                                        "\r\nDone.");
  ExpectOldTreeUntouched();
  EXPECT_EQ(FilesIn(dir_.Host("TMP")), std::vector<std::string>{});
}

// The check alone writes each new version as a file without a name in the
// temp directory: no name there is probed, created or deleted, so none can
// be left behind however the run ends. One such file serves every entry in
// turn, and each old file is opened and read once, for its proof and its
// decoding.
TEST_F(RunTest, TestModeWritesResultsUnnamedInTheTempDirectory) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  std::vector<std::string> trace;
  const RunResult result =
      RunTraced(DiskRun(dir_, "", {"-t", "PATCH.PAT", "OLD"}),
                "open,openat,creat,link,linkat,unlink,unlinkat,rename,renameat,renameat2,read,pread64,"
                "mmap",
                &trace);
  EXPECT_EQ(result.exit_code, 0) << result.console;
  const std::string temp = dir_.Host("TMP");
  int unnamed_in_temp = 0;
  std::map<std::string, int> old_file_uses;
  for (const std::string& line : trace) {
    for (const char* old_file : {"OLD/GAME.EXE", "OLD/SUB/LEVEL.DAT"}) {
      if (line.find(old_file) == std::string::npos) continue;
      ++old_file_uses[std::string(old_file) + (line.find("open") != std::string::npos ? " opened"
                                                                                       : " read")];
    }
    if (line.find(temp) == std::string::npos) continue;
    if (line.find("O_TMPFILE") != std::string::npos) {
      ++unnamed_in_temp;
    } else {
      ADD_FAILURE() << "a name in the temp directory is used: " << line;
    }
  }
  EXPECT_EQ(unnamed_in_temp, 1);
  EXPECT_EQ(old_file_uses, (std::map<std::string, int>{{"OLD/GAME.EXE opened", 1},
                                                       {"OLD/GAME.EXE read", 1},
                                                       {"OLD/SUB/LEVEL.DAT opened", 1},
                                                       {"OLD/SUB/LEVEL.DAT read", 1}}));
  ExpectOldTreeUntouched();
  EXPECT_EQ(FilesIn(dir_.Host("TMP")), std::vector<std::string>{});
}

// The check alone reads each old file once, for its proof and for the
// copies its step makes of it: a small one with one read, a larger one
// through one mapping.
TEST_F(RunTest, TestModeReadsEachOldFileOnce) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  std::string large(3 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  ContainerLayout layout;
  layout.backup_directory = "BACKUP";
  layout.entries = {CopyingEntry("SMALL.DAT", std::string(5000, 's')),
                    CopyingEntry("LARGE.DAT", large)};
  dir_.Write("PATCH.PAT", ContainerBytes(layout));
  dir_.Write("OLD/SMALL.DAT", std::string(5000, 's'));
  dir_.Write("OLD/LARGE.DAT", large);
  std::vector<std::string> trace;
  const RunResult result =
      RunTraced(DiskRun(dir_, "", {"-t", "PATCH.PAT", "OLD"}), "openat,read,pread64,mmap", &trace);
  EXPECT_EQ(result.exit_code, 0) << result.console;
  std::map<std::string, int> uses;
  for (const std::string& line : trace) {
    for (const char* old_file : {"OLD/SMALL.DAT", "OLD/LARGE.DAT"}) {
      if (line.find(old_file) == std::string::npos) continue;
      const size_t call_end = line.find('(');
      const size_t call_start = line.rfind(' ', call_end) + 1;
      ++uses[std::string(old_file) + " " + line.substr(call_start, call_end - call_start)];
    }
  }
  EXPECT_EQ(uses, (std::map<std::string, int>{{"OLD/LARGE.DAT mmap", 1},
                                              {"OLD/LARGE.DAT openat", 1},
                                              {"OLD/SMALL.DAT openat", 1},
                                              {"OLD/SMALL.DAT pread64", 1}}));
}

// A check alone killed outright while it writes a new version leaves
// nothing in the temp directory: the file it was writing had no name. The
// kill comes from strace at the first write of an output.
TEST_F(RunTest, TestModeKilledWhileWritingLeavesNothingInTheTempDirectory) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  ProgramRun run = DiskRun(dir_, "", {"-t", "PATCH.PAT", "OLD"});
  run.arguments.insert(run.arguments.begin(), {"-f", "-qq", "-e", "trace=pwrite64,pwritev,pwritev2",
                                               "-e", "inject=pwrite64,pwritev,pwritev2:signal=KILL",
                                               "-o", "/dev/null", TRELVAN_BINARY});
  run.program = "/usr/bin/strace";
  const RunResult result = RunUnderTerminal(run);
  EXPECT_NE(result.exit_code, 0) << result.console;
  EXPECT_EQ(result.standard_output.find("Done."), std::string::npos) << result.standard_output;
  ExpectOldTreeUntouched();
  EXPECT_EQ(FilesIn(dir_.Host("TMP")), std::vector<std::string>{});
}

// A run with no keyboard at all (a script, a service: no controlling
// terminal, no standard input) shows the key wait's text as a run on a
// terminal does, byte for byte, but makes no pause. On a terminal, with no
// key typed, the wait pauses 200 times for 50 ms (ten seconds in all), in a
// wait a key would end; each pause ends at once here, as strace makes every
// poll return as if it had waited in vain.
TEST_F(RunTest, KeyWaitPausesOnlyWhereAKeyCanCome) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  const std::string pauses = "nanosleep,clock_nanosleep,poll,ppoll,select,pselect6";
  ProgramRun run = DiskRun(dir_, "", {"-t", "PATCH.PAT", "OLD"});
  run.keystrokes.clear();

  std::vector<std::string> terminal_trace;
  const RunResult on_terminal =
      RunTraced(run, pauses, &terminal_trace, RunUnderTerminal, "poll:retval=0");
  EXPECT_EQ(on_terminal.exit_code, 0) << on_terminal.console;
  EXPECT_NE(on_terminal.console.find("Game update\r\nsecond line\r\n"
                                     "Please press any key... Ok.\r\n\r\n"),
            std::string::npos)
      << on_terminal.console;
  const auto pause_for_key = [](const std::string& line) {
    return line.find("poll(") != std::string::npos && line.find(", 50)") != std::string::npos;
  };
  EXPECT_EQ(std::count_if(terminal_trace.begin(), terminal_trace.end(), pause_for_key), 200);

  std::vector<std::string> no_terminal_trace;
  const RunResult without =
      RunTraced(run, pauses, &no_terminal_trace, RunWithoutTerminal, "poll:retval=0");
  EXPECT_EQ(without.exit_code, 0) << without.console;
  EXPECT_EQ(without.console, on_terminal.console);
  EXPECT_EQ(without.standard_output, on_terminal.standard_output);
  EXPECT_TRUE(no_terminal_trace.empty())
      << no_terminal_trace.size() << " pauses, the first: " << no_terminal_trace.front();
  ExpectOldTreeUntouched();
}

TEST_F(RunTest, FailingCheckStopsBeforeAnyChange) {
  dir_.Write("OLD/SUB/LEVEL.DAT", "some other level data");
  RunResult result = RunUnderTerminal(DiskRun(dir_, "", {"PATCH.PAT", "OLD"}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.console.find("\r\nError, patch is not applicable to \"OLD\".\r\n"),
            std::string::npos)
      << result.console;
  EXPECT_EQ(result.standard_output, kCheckLines);
  EXPECT_EQ(dir_.Read("OLD/GAME.EXE"), kOldGame);
  EXPECT_FALSE(dir_.Exists("OLD/NEW.TXT"));
  EXPECT_FALSE(dir_.Exists("OLD/BACKUP"));
  EXPECT_EQ(FilesIn(dir_.Host("TMP")), std::vector<std::string>{});
}

TEST_F(RunTest, SeparateDestinationLeavesSourceAlone) {
  RunResult result = RunUnderTerminal(DiskRun(dir_, "", {"PATCH.PAT", "OLD", "NEW"}));
  EXPECT_EQ(result.exit_code, 0) << result.console;
  ExpectOldTreeUntouched();
  EXPECT_EQ(dir_.Read("NEW/GAME.EXE"), kNewGame);
  EXPECT_EQ(dir_.Read("NEW/SUB/LEVEL.DAT"), kNewData);
  EXPECT_EQ(dir_.Read("NEW/NEW.TXT"), kReadme);
}

// An entry whose source is a file that an earlier entry replaces checks
// fine but cannot be applied once the earlier one is in place: the run must
// not end as if it had succeeded.
TEST_F(RunTest, ApplyPassThatStopsHalfwayIsAnError) {
  ContainerLayout layout = TreePatch();
  EntryLayout from_game = PatchedFile("COPY.EXE", kOldGame, kNewGame);
  from_game.steps[0].name = "GAME.EXE";
  layout.entries = {PatchedFile("GAME.EXE", kOldGame, kNewGame), from_game};
  dir_.Write("PATCH.PAT", ContainerBytes(layout));

  RunResult result = RunUnderTerminal(DiskRun(dir_, "", {"PATCH.PAT", "OLD"}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.console.find("Error, patch is not applicable to \"OLD\"."), std::string::npos)
      << result.console;
  EXPECT_EQ(result.standard_output.find("Done."), std::string::npos);
}

TEST(SingleFileRunTest, ReplacesTheFileWithoutBackup) {
  ScratchDirectory dir;
  ContainerLayout layout;
  layout.kind = 1;
  layout.backup_directory = "BACKUP";
  layout.entries = {PatchedFile("", kOldGame, kNewGame)};
  dir.Write("W/GAME.PAT", ContainerBytes(layout));
  dir.Write("W/GAME.EXE", kOldGame);

  RunResult result = RunUnderTerminal(DiskRun(dir, "W", {"GAME.PAT", "GAME.EXE"}));
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_EQ(result.standard_output,
            "Checking patchinfo for file \"GAME.EXE\".\r\n"
            "\r\nTest Ok. Now applying the patch.\r\n\r\n"
            "Patching file \"GAME.EXE\".\r\n"
            "\r\nDone.");
  EXPECT_EQ(dir.Read("W/GAME.EXE"), kNewGame);
  EXPECT_EQ(FilesIn(dir.Host("W")), (std::vector<std::string>{"GAME.EXE", "GAME.PAT"}));
}

// A check alone of a single file sets the room for its new version aside
// in the temp directory and only checksums it, unless a look at its step's
// runs finds that the decoding reads back output further than memory keeps
// it: then the new version is written from the start (decoded once). Seen
// in the calls on the unnamed file.
TEST(SingleFileRunTest, TestModeWritesTheNewVersionOnlyWhereItIsReadBack) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  constexpr int32_t kSize = 3 << 20;
  std::string old_bytes(kSize, '\0');
  for (size_t i = 0; i < old_bytes.size(); ++i) old_bytes[i] = static_cast<char>(i * 7 % 251);
  struct Case {
    const char* what;
    StepOperation last;
    std::string added;  // what the last operation appends
    bool written;
  } cases[] = {
      {"a literal at the end", Literal({'e', 'n', 'd'}), "end", false},
      // After the first run, a copy run 3 bytes on starts at the output's start.
      {"the output's first bytes again", Copy(3, 3), old_bytes.substr(0, 3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    const std::string new_bytes = old_bytes.substr(0, kSize - 3) + c.added;
    StepParameters parameters;
    parameters.output_size_limit = OutputSizeLimit(kSize, kSize, false);
    EntryLayout entry = PatchedEntry("");
    entry.steps.push_back(
        StepFromEncoded(EncodeStep(parameters, {Copy(0, kSize - 3), c.last}), old_bytes));
    entry.header.new_crc = ChecksumOf(new_bytes);
    entry.header.new_size = kSize;
    ContainerLayout layout;
    layout.kind = 1;
    layout.entries = {entry};
    dir.Write("W/GAME.PAT", ContainerBytes(layout));
    dir.Write("W/GAME.EXE", old_bytes);
    std::vector<std::string> trace;
    const RunResult result = RunTraced(DiskRun(dir, "W", {"-t", "GAME.PAT", "GAME.EXE"}),
                                       "fallocate,pwrite64", &trace);
    EXPECT_EQ(result.exit_code, 0) << result.console;
    EXPECT_NE(result.standard_output.find("Ok. Patch applicable"), std::string::npos);
    int room_set_aside = 0;
    int pieces_written = 0;
    for (const std::string& line : trace) {
      if (line.find("fallocate(") != std::string::npos) ++room_set_aside;
      if (line.find("pwrite64(") != std::string::npos) ++pieces_written;
    }
    EXPECT_EQ(room_set_aside, c.written ? 0 : 1);
    EXPECT_EQ(pieces_written > 0, c.written);
    EXPECT_EQ(dir.Read("W/GAME.EXE"), old_bytes);
  }
}

// Where a run makes its temporary files, seen in the files it creates.
TEST(TempDirectoryRunTest, TemporaryFilesGoToTmpThenTempThenCurrentDirectory) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  struct Case {
    const char* tmp;  // nullptr: unset
    const char* temp;
    const char* expected_folder;
  };
  const Case cases[] = {
      {"T1", "T2", "T1"},
      {"", "T2", "T2"},
      {nullptr, nullptr, "W"},
  };
  for (const Case& c : cases) {
    ScratchDirectory dir;
    ContainerLayout layout;
    layout.kind = 1;
    // Two steps: the first one's output is a temporary file (the last one's
    // is written beside its target where the host allows).
    layout.entries = {PatchedChain("", {kOldGame, kOldGame + "+", kNewGame})};
    dir.Write("W/GAME.PAT", ContainerBytes(layout));
    dir.Write("W/GAME.EXE", kOldGame);
    std::filesystem::create_directories(dir.Host("T1"));
    std::filesystem::create_directories(dir.Host("T2"));

    ProgramRun run = DiskRun(dir, "W", {"GAME.PAT", "GAME.EXE"});
    run.environment.erase("TMP");
    run.unset_environment = {"TMP", "TEMP"};
    for (char letter = 'D'; letter <= 'Z'; ++letter) {
      run.unset_environment.push_back(std::string("TRELVAN_DRIVE_") + letter);
    }
    // The folders are named with paths relative to the working directory.
    if (c.tmp) run.environment["TMP"] = *c.tmp ? std::string("..\\") + c.tmp : "";
    if (c.temp) run.environment["TEMP"] = std::string("..\\") + c.temp;
    std::vector<std::string> trace;
    RunResult result = RunTraced(run, "openat", &trace);
    EXPECT_EQ(result.exit_code, 0) << result.console;

    for (const char* folder : {"T1", "T2", "W"}) {
      // An exclusive creation shows the file's full path behind its result;
      // the new version written beside the target is not a temp file.
      const std::string made_here = "</" + dir.Host(folder).substr(1) + "/KVQ";
      bool has_temp_file = false;
      for (const std::string& line : trace) {
        has_temp_file |= line.find("O_EXCL") != std::string::npos &&
                         line.find(made_here) != std::string::npos &&
                         line.find(".SWAP>") == std::string::npos;
      }
      EXPECT_EQ(has_temp_file, std::string(folder) == c.expected_folder)
          << "expected in " << c.expected_folder << ", looked in " << folder;
      for (const std::string& name : FilesIn(dir.Host(folder))) {
        EXPECT_NE(name.rfind("KVQ", 0), 0u) << "left in " << folder << ": " << name;
      }
    }
  }
}

}  // namespace
}  // namespace trelvan
