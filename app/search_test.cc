// The search for a target, through the real binary on disks that are
// temporary trees (drive C: and, where a test says so, D:).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/run_scenario.h"

namespace trelvan {
namespace {

const std::string kOldGame = "old game program, version 1";
const std::string kNewGame = "new game program, version 2 with more";
const std::string kQuestion = "  Apply the patch to this? (y/n) ";
const std::string kNotFound =
    "\r\nIt seems that the target of this patch, doesn't exist on\r\nthis computer. Maybe you "
    "need to reinstall or unzip it? Or you are trying to apply\r\na patch to software you "
    "don't have?\r\n";

ContainerLayout GamePatch(uint8_t kind) {
  ContainerLayout layout;
  layout.kind = kind;
  layout.info_text = "Game update";
  layout.backup_directory = "BACKUP";
  if (kind == kTreeModeKind) {
    // The embedded file comes first: a directory without it is a place
    // for the patch all the same.
    layout.entries = {StampedEmbeddedFile("README.TXT", "read me"),
                      PatchedFile("GAME.EXE", kOldGame, kNewGame)};
  } else {
    layout.entries = {PatchedFile("", kOldGame, kNewGame)};
  }
  return layout;
}

// The paths offered to the user, in order: each question is preceded by 81
// backspaces and the path.
std::vector<std::string> OfferedPaths(const std::string& output) {
  std::vector<std::string> paths;
  const std::string backspaces(81, '\b');
  for (size_t question = output.find(kQuestion); question != std::string::npos;
       question = output.find(kQuestion, question + 1)) {
    size_t start = output.rfind(backspaces, question);
    if (start == std::string::npos) return {"(no backspaces before a question)"};
    start += backspaces.size();
    paths.push_back(output.substr(start, question - start));
  }
  return paths;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What the search writes to take count characters of progress off the line.
std::string Erase(size_t count) {
  const std::string back(count, '\b');
  return back + std::string(count, ' ') + back;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Drive C: holds WORK, the current directory, which holds the member itself
// and OLD with it; hidden folders with the member are on C: and in WORK.
// Drive D: holds APPS\GAME with the member, and the member in its root,
// which as a drive root is never offered.
class TreeSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("C/WORK/PATCH.PAT", ContainerBytes(GamePatch(kTreeModeKind)));
    for (const char* folder :
         {"C/WORK", "C/WORK/OLD", "C/WORK/.OLD", "C/.HID", "D", "D/APPS/GAME"}) {
      dir_.Write(std::string(folder) + "/GAME.EXE", kOldGame);
    }
  }

  ProgramRun Run(std::vector<std::string> arguments, const std::string& answers) {
    ProgramRun run = DiskRun(dir_, "C/WORK", std::move(arguments), answers);
    run.environment["TRELVAN_DRIVE_D"] = dir_.Host("D");
    return run;
  }

  void ExpectNothingPatched() {
    for (const char* folder : {"C/WORK", "C/WORK/OLD", "D/APPS/GAME"}) {
      EXPECT_EQ(dir_.Read(std::string(folder) + "/GAME.EXE"), kOldGame) << folder;
    }
  }

  ScratchDirectory dir_;
};

// Standard output goes to a file: the progress and the questions are there,
// while the banner, the info text, the key wait and the final error stay on
// the terminal.
TEST_F(TreeSearchTest, OffersEveryPlaceInWalkOrderAndEndsWhenAllAreDeclined) {
  ProgramRun run = Run({"-auto", "PATCH.PAT"}, "");
  run.standard_output_file = dir_.Host("OUT.TXT");
  // The questions go to the file, out of the harness's sight: the answers
  // are typed ahead, once the key wait is over.
  run.keystrokes.push_back({"Ok.", "nY\rnn"});
  RunResult result = RunUnderTerminal(run);
  const std::string output = ReadHostFile(dir_.Host("OUT.TXT"));

  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.all_keys_typed);
  EXPECT_EQ(OfferedPaths(output),
            (std::vector<std::string>{".\\OLD", ".\\", "C:\\WORK", "C:\\WORK\\OLD",
                                      "D:\\APPS\\GAME"}));
  // Enter is CR, as on DOS: its echo returns to the start of the line.
  for (const char* echo : {"(y/n) n\r\n", "(y/n) Y\r\n", "(y/n) \r\r\n"}) {
    EXPECT_NE(output.find(echo), std::string::npos) << echo;
  }
  EXPECT_EQ(output.rfind("Scanning your harddisk(s) for target files...\r\n", 0), 0u);
  EXPECT_EQ(output.find("Done."), std::string::npos);

  EXPECT_NE(result.console.find("Trelvan 2.0c for DOS"), std::string::npos);
  EXPECT_NE(result.console.find("Game update"), std::string::npos);
  EXPECT_NE(result.console.find("Please press any key"), std::string::npos);
  EXPECT_TRUE(EndsWith(result.console, kNotFound)) << result.console;
  EXPECT_EQ(result.console.find("Scanning"), std::string::npos);
  EXPECT_EQ(result.console.find("(y/n)"), std::string::npos);
  ExpectNothingPatched();
}

TEST_F(TreeSearchTest, AcceptedPlaceBecomesSourceAndDestination) {
  RunResult result = RunUnderTerminal(Run({"-auto", "PATCH.PAT", "NOWHERE", "ELSEWHER"}, "nny"));
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_EQ(OfferedPaths(result.standard_output),
            (std::vector<std::string>{".\\OLD", ".\\", "C:\\WORK"}));
  // Accepting erases the progress of every level it leaves, here C:\.
  const std::string tail = "y\r\n" + Erase(3) +
                           "\r\nTest Ok. Now applying the patch.\r\n\r\nWriting embedded file \"README.TXT\".\r\nPatching file "
                           "\"GAME.EXE\".\r\n\r\nDone.";
  EXPECT_TRUE(EndsWith(result.standard_output, tail)) << result.standard_output;
  EXPECT_EQ(result.standard_output.find("Checking patchinfo"), std::string::npos);

  EXPECT_EQ(dir_.Read("C/WORK/GAME.EXE"), kNewGame);
  EXPECT_EQ(dir_.Read("C/WORK/BACKUP/GAME.EXE"), kOldGame);
  EXPECT_EQ(dir_.Read("C/WORK/OLD/GAME.EXE"), kOldGame);
  EXPECT_FALSE(dir_.Exists("C/WORK/ELSEWHER"));
}

TEST_F(TreeSearchTest, TestModeNamesTheAcceptedPlace) {
  RunResult result = RunUnderTerminal(Run({"-t", "-auto", "PATCH.PAT"}, "y"));
  EXPECT_EQ(result.exit_code, 0) << result.console;
  const std::string tail = "\r\nOk. Patch applicable to \".\\OLD\".\r\n\r\nDone.";
  EXPECT_TRUE(EndsWith(result.standard_output, tail)) << result.standard_output;
  ExpectNothingPatched();
}

TEST_F(TreeSearchTest, GivenPathThatAppliesIsUsedWithoutSearching) {
  RunResult result = RunUnderTerminal(Run({"-auto", "PATCH.PAT", "OLD"}, ""));
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_EQ(result.standard_output,
            "\r\nTest Ok. Now applying the patch.\r\n\r\nWriting embedded file \"README.TXT\".\r\n"
            "Patching file \"GAME.EXE\".\r\n\r\nDone.");
  EXPECT_EQ(dir_.Read("C/WORK/OLD/GAME.EXE"), kNewGame);
}

// Only the default "." starts the search at once: the current directory
// given as "./" (".\" to the program) is probed first and used.
TEST_F(TreeSearchTest, CurrentDirectoryGivenByPathIsProbedBeforeAnySearch) {
  RunResult result = RunUnderTerminal(Run({"-t", "-auto", "PATCH.PAT", "./"}, ""));
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_EQ(result.standard_output,
            "Testmode enabled, testing applying patch only.\r\n\r\n"
            "\r\nOk. Patch applicable to \".\\\".\r\n\r\nDone.");
}

// A directory that holds the member only under the older name of a step
// is a place for the patch.
TEST(TreeSearchRenamedTest, StepSourceUnderAnOlderNameIsFound) {
  ScratchDirectory dir;
  ContainerLayout layout = GamePatch(kTreeModeKind);
  layout.entries.back().steps[0].name = "OLDGAME.EXE";
  dir.Write("C/WORK/PATCH.PAT", ContainerBytes(layout));
  dir.Write("C/OLD/OLDGAME.EXE", kOldGame);

  RunResult result = RunUnderTerminal(DiskRun(dir, "C/WORK", {"-auto", "PATCH.PAT"}, "y"));
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_EQ(OfferedPaths(result.standard_output), std::vector<std::string>{"C:\\OLD"});
  EXPECT_EQ(dir.Read("C/OLD/GAME.EXE"), kNewGame);
  EXPECT_EQ(dir.Read("C/OLD/README.TXT"), "read me");
}

// Single-file mode offers files only: the current directory's own files
// (not its subdirectories', not itself), then the drives'. Hidden files are
// passed over, read-only ones offered; a file of the right size but other
// content is not offered, a file at a later version of the chain is.
TEST(SingleFileSearchTest, OffersFilesAndPatchesTheAcceptedOne) {
  ScratchDirectory dir;
  const std::string middle = "game program, version 1.5";
  ContainerLayout layout = GamePatch(1);
  layout.entries = {PatchedChain("", {kOldGame, middle, kNewGame})};
  dir.Write("C/WORK/GAME.PAT", ContainerBytes(layout));
  for (const char* name : {"C/WORK/GAME.EXE", "C/WORK/.GAME", "C/WORK/SUB/GAME.EXE"}) {
    dir.Write(name, kOldGame);
  }
  dir.Write("C/WORK/SAME.SIZ", std::string(kOldGame.size(), 'x'));
  dir.Write("C/WORK/SUB/DEEP/MIDDLE.EXE", middle);
  ASSERT_EQ(chmod(dir.Host("C/WORK/SUB/GAME.EXE").c_str(), 0444), 0);

  RunResult result = RunUnderTerminal(DiskRun(dir, "C/WORK", {"-auto", "GAME.PAT"}, "nnny"));
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_EQ(OfferedPaths(result.standard_output),
            (std::vector<std::string>{".\\GAME.EXE", "C:\\WORK\\GAME.EXE",
                                      "C:\\WORK\\SUB\\GAME.EXE",
                                      "C:\\WORK\\SUB\\DEEP\\MIDDLE.EXE"}));
  EXPECT_EQ(dir.Read("C/WORK/SUB/DEEP/MIDDLE.EXE"), kNewGame);
  EXPECT_EQ(dir.Read("C/WORK/SUB/GAME.EXE"), kOldGame);
  EXPECT_EQ(dir.Read("C/WORK/GAME.EXE"), kOldGame);
  EXPECT_EQ(dir.Read("C/WORK/.GAME"), kOldGame);
}

TEST(SearchProgressTest, ShowsEachLevelAndErasesItOnTheWayBack) {
  ScratchDirectory dir;
  dir.Write("W/PATCH.PAT", ContainerBytes(GamePatch(kTreeModeKind)));
  std::filesystem::create_directories(dir.Host("C/GAMES/OLD"));
  std::filesystem::create_directories(dir.Host("C/.CACHE/DEEP"));

  RunResult result = RunUnderTerminal(DiskRun(dir, "W", {"-auto", "PATCH.PAT"}));
  EXPECT_EQ(result.exit_code, 1);
  std::string expected = "Scanning your harddisk(s) for target files...\r\n";
  expected += ".\\" + Erase(2);
  expected += "C:\\GAMES\\OLD\\" + Erase(4) + Erase(6) + Erase(3);
  for (char letter = 'D'; letter <= 'Z'; ++letter) expected += letter + std::string(":\\") + Erase(3);
  EXPECT_EQ(result.standard_output, expected);
  EXPECT_TRUE(EndsWith(result.console, kNotFound)) << result.console;
}

// The walk keeps to what it can name and enter once: a link back up the
// tree is not followed round, and a directory too deep for a path string
// is passed over without ending the run.
TEST(SearchProgressTest, LoopsAndOverlongPathsArePassedOver) {
  ScratchDirectory dir;
  dir.Write("W/PATCH.PAT", ContainerBytes(GamePatch(kTreeModeKind)));
  std::filesystem::create_directories(dir.Host("C/A"));
  std::filesystem::create_directory_symlink(dir.Host("C"), dir.Host("C/A/UP"));
  std::string deep = "C";
  for (int level = 0; level < 30; ++level) deep += "/DIRECTRY";
  std::filesystem::create_directories(dir.Host(deep));
  dir.Write(deep + "/GAME.EXE", kOldGame);

  RunResult result = RunUnderTerminal(DiskRun(dir, "W", {"-auto", "PATCH.PAT"}));
  EXPECT_EQ(result.exit_code, 1) << result.console;
  EXPECT_TRUE(EndsWith(result.console, kNotFound)) << result.console;
  EXPECT_EQ(result.standard_output.find("UP\\"), std::string::npos);
  // C:\ and 28 levels of DIRECTRY\ make 255 characters; the 29th is not
  // entered.
  size_t levels = 0;
  for (size_t at = result.standard_output.find("DIRECTRY\\"); at != std::string::npos;
       at = result.standard_output.find("DIRECTRY\\", at + 1)) {
    ++levels;
  }
  EXPECT_EQ(levels, 28u);
}

// A copy of the program with the container appended applies itself: no
// arguments, auto search from the current directory.
TEST(SelfApplyingTest, FindsItsTargetBelowTheCurrentDirectory) {
  ScratchDirectory dir;
  const std::string program = dir.Host("C/SELF/PATCHER");
  std::filesystem::create_directories(dir.Host("C/SELF"));
  std::filesystem::copy_file(TRELVAN_BINARY, program);
  {
    std::ofstream out(program, std::ios::binary | std::ios::app);
    out << ContainerBytes(GamePatch(kTreeModeKind));
  }
  dir.Write("C/SELF/APP/GAME.EXE", kOldGame);

  ProgramRun run = DiskRun(dir, "C/SELF", {}, "y");
  run.program = program;
  run.argument0 = "./PATCHER";
  RunResult result = RunUnderTerminal(run);
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_NE(result.console.find("Game update"), std::string::npos);
  EXPECT_EQ(result.standard_output,
            "Scanning your harddisk(s) for target files...\r\n.\\" + std::string(81, '\b') +
                ".\\APP" + kQuestion + "y\r\n" + Erase(2) +
                "\r\nTest Ok. Now applying the patch.\r\n\r\nWriting embedded file "
                "\"README.TXT\".\r\nPatching file \"GAME.EXE\".\r\n\r\nDone.");
  EXPECT_EQ(dir.Read("C/SELF/APP/GAME.EXE"), kNewGame);
  EXPECT_EQ(dir.Read("C/SELF/APP/BACKUP/GAME.EXE"), kOldGame);
}

// A self-applying patch as it is downloaded: made by trelvan-make, kept in
// a directory and under a name that break the 8.3 rule, and started by its
// full path. Long names pass; a path the user types is still held to what
// the host can name.
TEST(SelfApplyingTest, StartedByItsFullPathUnderLongNames) {
  ScratchDirectory dir;
  dir.Write("MAKE/OLD.EXE", kOldGame);
  dir.Write("MAKE/NEW.EXE", kNewGame);
  dir.Write("MAKE/INFO.TXT", "Game update");
  ProgramRun make;
  make.program = TRELVAN_MAKE_BINARY;
  make.arguments = {"--self", "--info", "INFO.TXT", "-o", "UPDATE.EXE", "OLD.EXE", "NEW.EXE"};
  make.working_directory = dir.Host("MAKE");
  ASSERT_EQ(RunWithoutTerminal(make).exit_code, 0);
  const std::string downloads = "C/Downloads for the game";
  const std::string program = dir.Host(downloads + "/game-update-installer");
  std::filesystem::create_directories(dir.Host(downloads));
  std::filesystem::copy_file(dir.Host("MAKE/UPDATE.EXE"), program);
  dir.Write("C/GAMES/GAME.EXE", kOldGame);

  ProgramRun typed = DiskRun(dir, downloads, {"C:/GAMES/" + std::string(256, 'L')});
  typed.program = program;
  typed.argument0 = program;
  RunResult refused = RunUnderTerminal(typed);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(EndsWith(refused.console,
                       "Unfortunatly Trelvan for DOS can access only 8.3 DOS format\r\n"
                       "filenames, try Trelvan for Win95 to use long filenames.\r\n"))
      << refused.console;
  EXPECT_EQ(dir.Read("C/GAMES/GAME.EXE"), kOldGame);

  ProgramRun run = DiskRun(dir, downloads, {}, "y");
  run.program = program;
  run.argument0 = program;
  RunResult result = RunUnderTerminal(run);
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_NE(result.console.find("Game update"), std::string::npos) << result.console;
  EXPECT_EQ(OfferedPaths(result.standard_output), std::vector<std::string>{"C:\\GAMES\\GAME.EXE"});
  EXPECT_TRUE(EndsWith(result.standard_output, "Done.")) << result.standard_output;
  EXPECT_EQ(dir.Read("C/GAMES/GAME.EXE"), kNewGame);
}

}  // namespace
}  // namespace trelvan
