// Long names through both programs: trelvan-make keeps the 8.3 rule unless
// --long-names is given, and trelvan takes long typed paths and long names
// in a patch. The real binaries, on real trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/file_checks.h"
#include "testing/scratch_directory.h"
#include "testing/terminal_harness.h"

namespace trelvan {
namespace {

using Tree = std::map<std::string, std::string>;  // name with "/" to contents

const Tree kShortNames = {{"APP.EXE", "application, version one"},
                          {"DATA/LEVEL1.DAT", "level one, first edition"}};
const Tree kLongNames = {{"Game Launcher.exe", "application, version one"},
                         {"data/level one.dat", "level one, first edition"},
                         {"usr/lib/x86_64-linux-gnu/libgame.so.1", "library, version one"}};

// The tree with every file changed and a file added.
Tree Newer(const Tree& tree, const std::string& added) {
  Tree newer;
  for (const auto& [name, contents] : tree) newer[name] = contents + ", now better";
  newer[added] = "a file of the new version";
  return newer;
}

void WriteTree(const ScratchDirectory& dir, const std::string& root, const Tree& tree) {
  for (const auto& [name, contents] : tree) dir.Write(root + "/" + name, contents);
}

RunResult RunProgram(const ScratchDirectory& dir, const std::string& program,
              const std::vector<std::string>& arguments) {
  ProgramRun run;
  run.program = program;
  run.arguments = arguments;
  run.working_directory = dir.Host();
  run.environment = {{"TMP", dir.Host("TMP")}};
  std::filesystem::create_directories(dir.Host("TMP"));
  return RunWithoutTerminal(run);
}

RunResult Make(const ScratchDirectory& dir, std::vector<std::string> arguments) {
  return RunProgram(dir, TRELVAN_MAKE_BINARY, arguments);
}

// A tree patch made and applied with 8.3 and long names in the tree and on
// the command line, in every mix: the user's tree becomes the new one and
// keeps what it replaced in its backup directory.
TEST(LongNamesTest, TreesAndTypedPathsOfEitherKindApply) {
  struct Case {
    const char* what;
    const Tree& tree;
    std::vector<std::string> options;
    std::string added;
    std::string patch;   // where the patch is written and read from
    std::string target;  // the user's tree, as typed
  } cases[] = {
      {"8.3 names and paths", kShortNames, {}, "DOC/README.TXT", "UPDATE.PAT", "GAME"},
      {"8.3 names, long paths", kShortNames, {}, "DOC/README.TXT",
       "Downloads for the game/update-2026.pat", "My Games/The Game"},
      {"long names made with --long-names, long paths", kLongNames, {"--long-names"},
       "docs/Read Me First.txt", "Downloads for the game/update-2026.pat", "My Games/The Game"},
      {"long names, 8.3 paths", kLongNames, {"--long-names"}, "docs/Read Me First.txt",
       "UPDATE.PAT", "GAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    const Tree newer = Newer(c.tree, c.added);
    WriteTree(dir, "OLD", c.tree);
    WriteTree(dir, "NEW", newer);
    WriteTree(dir, c.target, c.tree);
    std::filesystem::create_directories(std::filesystem::path(dir.Host(c.patch)).parent_path());
    std::vector<std::string> make = {"--tree", "-o", c.patch, "OLD", "NEW"};
    make.insert(make.begin(), c.options.begin(), c.options.end());
    RunResult made = Make(dir, make);
    ASSERT_EQ(made.exit_code, 0) << made.console;

    RunResult applied = RunProgram(dir, TRELVAN_BINARY, {c.patch, c.target});
    EXPECT_EQ(applied.exit_code, 0) << applied.console << applied.standard_output;
    for (const auto& [name, contents] : newer) EXPECT_EQ(dir.Read(c.target + "/" + name), contents) << name;
    for (const auto& [name, contents] : c.tree) {
      EXPECT_EQ(dir.Read(c.target + "/BACKUP/" + name), contents) << name;
    }
  }
}

// What the maker refuses: every name of the run, a line each with its
// reason, and no patch. By default names longer than 8.3 are refused, and
// the last line names --long-names.
TEST(LongNamesTest, TheMakerTellsEveryNameItRefuses) {
  const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" +
                           std::string(60, 'f');
  struct Case {
    const char* what;
    Tree tree;
    std::vector<std::string> options;
    std::vector<std::string> lines;  // what the maker says, line by line
    Tree old = {{"OLD.TXT", "x"}};
  } cases[] = {
      {"long names without --long-names",
       kLongNames,
       {},
       {"the file \"Game Launcher.exe\" is not an 8.3 name (each level at most 8 characters, a dot "
        "and 3 more)",
        "the file \"data\\level one.dat\" is not an 8.3 name (each level at most 8 characters, a dot "
        "and 3 more)",
        "the file \"usr\\lib\\x86_64-linux-gnu\\libgame.so.1\" is not an 8.3 name (each level at most 8 "
        "characters, a dot and 3 more)",
        "3 names are not 8.3 names; --long-names keeps long names, for trelvan on Linux and Windows "
        "(not for the DOS program)"}},
      {"names that differ in case only",
       {{"Data/File.txt", "a"}, {"DATA/FILE.TXT", "b"}, {"data/other file.txt", "c"}},
       {"--long-names"},
       {"the files \"DATA\\FILE.TXT\" and \"Data\\File.txt\" differ only in case, which trelvan does "
        "not tell apart"}},
      {"an older name of a moved file, and a rename",
       {{"GAME/MOVED.TXT", "new"}, {"GAME/A.TXT", "a"}},
       {"--rename", "GAME/A.TXT=old names/A.TXT"},
       {"the older name \"old names\\A.TXT\" is not an 8.3 name (each level at most 8 characters, a "
        "dot and 3 more)",
        "the older name \"old directory\\MOVED.TXT\" is not an 8.3 name (each level at most 8 "
        "characters, a dot and 3 more)",
        "2 names are not 8.3 names; --long-names keeps long names, for trelvan on Linux and Windows "
        "(not for the DOS program)"},
       {{"old directory/MOVED.TXT", "old"}, {"old names/A.TXT", "a"}}},
      {"names no patch or host can take",
       {{deep, "x"}, {"what?.txt", "x"}, {"notes.", "x"}, {"KVQ0.SWAP", "x"}, {"a:b", "x"},
        {"fine name.txt", "x"}},
       {"--long-names"},
       {"the file \"KVQ0.SWAP\" has a level named as trelvan names its own temporary files "
        "(KVQ<n>.SWAP, .KEPT or .TEMP)",
        "the file \"a:b\" holds a colon, which a patch would take for a drive",
        "the file \"" + std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\" +
            std::string(60, 'f') + "\" is 262 characters long, more than the 255 a patch holds for a name",
        "the file \"notes.\" has a level that ends in a dot or a blank, which Windows drops",
        "the file \"what?.txt\" holds a character that Windows does not allow in names (< > : \" | ? * "
        "or a control character)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    WriteTree(dir, "OLD", c.old);
    WriteTree(dir, "NEW", c.tree);
    std::vector<std::string> make = {"--tree", "-o", "P.PAT", "OLD", "NEW"};
    make.insert(make.begin(), c.options.begin(), c.options.end());
    RunResult result = Make(dir, make);
    EXPECT_EQ(result.exit_code, 1);
    std::string expected;
    for (const std::string& line : c.lines) expected += "trelvan-make: " + line + "\n";
    EXPECT_EQ(result.console, expected);
    EXPECT_FALSE(dir.Exists("P.PAT"));
  }
}

// A typed level longer than any host's name is refused before anything is
// read, with the program's own message.
TEST(LongNamesTest, ATypedLevelLongerThanTheHostTakesIsRefused) {
  ScratchDirectory dir;
  const std::string level(256, 'L');
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{level + ".pat"}, {"update-2026.pat", "My Games/" + level}}) {
    RunResult result = RunProgram(dir, TRELVAN_BINARY, arguments);
    EXPECT_EQ(result.exit_code, 1);
    const std::string message =
        "Unfortunatly Trelvan for DOS can access only 8.3 DOS format\r\n"
        "filenames, try Trelvan for Win95 to use long filenames.\r\n";
    EXPECT_EQ(result.console.substr(result.console.size() - message.size()), message) << result.console;
  }
}

}  // namespace
}  // namespace trelvan
