// What a tree patch cannot carry, told by the real trelvan-make on real
// trees: one line per item and a count before the closing summary, and the
// real trelvan's result bears every line out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/scratch_directory.h"
#include "testing/terminal_harness.h"

namespace trelvan {
namespace {

namespace fs = std::filesystem;

// Runs trelvan-make in tree mode with OLD as the only older tree and NEW as the new one, writing
// P.PAT into the scratch directory; run without a terminal, the result gives the exit code and the
// console text the checks read.
RunResult MakeTreePatch(const ScratchDirectory& dir) {
  ProgramRun run;
  run.program = TRELVAN_MAKE_BINARY;
  run.arguments = {"--tree", "-o", "P.PAT", "OLD", "NEW"};
  run.working_directory = dir.Host();
  return RunWithoutTerminal(run);
}

// The lines of standard error in front of the closing summary.
std::vector<std::string> LinesBeforeSummary(const std::string& console) {
  std::vector<std::string> lines;
  size_t start = 0;
  // Takes one line at a time from the start and stops at the first that begins with "trelvan-make:
  // wrote ", which is 20 characters long; with no such line every line is returned, and a console
  // ending in a newline yields no empty last line, since start then equals its size.
  while (start < console.size() && console.compare(start, 20, "trelvan-make: wrote ") != 0) {
    size_t end = console.find('\n', start);
    if (end == std::string::npos) end = console.size();
    lines.push_back(console.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Sets all three execute bits or none, so the maker's executable check cannot see a partial mode;
// the assertion fails the current case and returns from this helper only.
void MakeExecutable(const std::string& path, bool executable) {
  ASSERT_EQ(chmod(path.c_str(), executable ? 0755 : 0644), 0);
}

void Link(const ScratchDirectory& dir, const std::string& to, const std::string& name) {
  fs::create_symlink(to, dir.Host(name));
}

// One layout and the lines it must produce; an empty items list means no "not carried" line and no
// count line at all.
struct TreeCase {
  const char* what;
  std::function<void(const ScratchDirectory&)> lay_out;  // besides OLD/A.TXT and NEW/A.TXT
  std::vector<std::string> items;                         // what follows "not carried: "
};

// The text NotCarried appends after the quoted name of an executable member.
const std::string kExecutable =
    " is executable; a patch carries no permissions (a user's copy keeps its own, a new file "
    "gets the default)";

// A.TXT differs between the trees ("a" and "b") in every case, so each run has a changed file
// besides the case's own layout.
TEST(NotCarriedTest, EachItemGetsOneLineAndTheCountFollows) {
  const TreeCase cases[] = {
      {"a file gone from the new tree",
       [](const ScratchDirectory& dir) { dir.Write("OLD/SUB/OLD.TXT", "gone"); },
       {"\"SUB\\OLD.TXT\" is not in the new tree; users keep their copy"}},
      {"a file moved to another directory stays at its old place too",
       [](const ScratchDirectory& dir) {
         dir.Write("OLD/SUB/MOVED.TXT", "moved");
         // Different bytes at another place still count as a move: the old file is told because
         // the new tree has no SUB\MOVED.TXT, whatever its contents.
         dir.Write("NEW/OTHER/MOVED.TXT", "moved!");
       },
       {"\"SUB\\MOVED.TXT\" is not in the new tree; users keep their copy"}},
      {"a new empty directory: only the deepest is told",
       [](const ScratchDirectory& dir) { fs::create_directories(dir.Host("NEW/EMPTY/DEEP")); },
       {"\"EMPTY\\DEEP\" is an empty directory; it is not made"}},
      {"an empty directory that the older tree lacks inside one it has",
       [](const ScratchDirectory& dir) {
         dir.Write("OLD/DATA/X.DAT", "x");
         dir.Write("NEW/DATA/X.DAT", "x");
         // DATA holds X.DAT, so only SAVES is empty, and OLD has no DATA/SAVES directory to match
         // it.
         fs::create_directories(dir.Host("NEW/DATA/SAVES"));
       },
       {"\"DATA\\SAVES\" is an empty directory; it is not made"}},
      {"a new executable file",
       [](const ScratchDirectory& dir) { MakeExecutable(dir.Write("NEW/RUN.SH", "run"), true); },
       {"\"RUN.SH\"" + kExecutable}},
      {"an executable file whose older version is not",
       [](const ScratchDirectory& dir) {
         MakeExecutable(dir.Write("OLD/BIN/RUN.SH", "old"), false);
         // The older copy lacks the execute bits, so a user patched from it would not gain them.
         MakeExecutable(dir.Write("NEW/BIN/RUN.SH", "new"), true);
       },
       {"\"BIN\\RUN.SH\"" + kExecutable}},
      {"an unchanged file made executable",
       [](const ScratchDirectory& dir) {
         MakeExecutable(dir.Write("OLD/RUN.SH", "same"), false);
         // Equal bytes leave no step for RUN.SH, yet the line is still expected: the permission
         // check looks at modes, not contents.
         MakeExecutable(dir.Write("NEW/RUN.SH", "same"), true);
       },
       {"\"RUN.SH\"" + kExecutable}},
      {"a link to a file of the tree",
       [](const ScratchDirectory& dir) {
         dir.Write("NEW/SUB/REAL.DAT", "real");
         // Both names lie in SUB, so the link stays inside the tree and its target is a file.
         Link(dir, "REAL.DAT", "NEW/SUB/LINK.DAT");
       },
       {"\"SUB\\LINK.DAT\" is a link; the patch carries a copy of the file it leads to"}},
      {"a link out of the tree",
       [](const ScratchDirectory& dir) {
         dir.Write("SECRET.TXT", "not for shipping");
         // SECRET.TXT lies beside NEW, not in it, so "../SECRET.TXT" leads out of the tree;
         // "SECRET" in the expected item is replaced below by the real path.
         Link(dir, "../SECRET.TXT", "NEW/OUT.DAT");
       },
       {"\"OUT.DAT\" is a link out of the tree, to \"SECRET\"; it is left out"}},
      {"a link to a directory",
       [](const ScratchDirectory& dir) {
         dir.Write("NEW/SUB/X.DAT", "x");
         // The target SUB holds X.DAT, so the directory the link leads to is a real one of the
         // tree.
         Link(dir, "SUB", "NEW/DIRLINK");
       },
       {"\"DIRLINK\" is a link to a directory; it is left out"}},
      {"a link that leads nowhere",
       [](const ScratchDirectory& dir) { Link(dir, "NOWHERE", "NEW/DANGLING"); },
       {"\"DANGLING\" is a link that leads nowhere; it is left out"}},
      {"a link to a device",
       [](const ScratchDirectory& dir) { Link(dir, "/dev/null", "NEW/NULL"); },
       {"\"NULL\" is a link to neither a file nor a directory; it is left out"}},
      {"a pipe",
       [](const ScratchDirectory& dir) { ASSERT_EQ(mkfifo(dir.Host("NEW/FIFO").c_str(), 0644), 0); },
       {"\"FIFO\" is neither a file, a directory nor a link; it is left out"}},
      {"nothing lost: an empty directory the older tree has, a file executable in both, "
       "a directory holding only a directory with a file, a link in the older tree",
       [](const ScratchDirectory& dir) {
         fs::create_directories(dir.Host("OLD/EMPTY"));
         // EMPTY exists in the only older tree too, so the empty-directory line is not due.
         fs::create_directories(dir.Host("NEW/EMPTY"));
         MakeExecutable(dir.Write("OLD/RUN.SH", "old"), true);
         MakeExecutable(dir.Write("NEW/RUN.SH", "new"), true);
         MakeExecutable(dir.Write("OLD/SAME.SH", "same"), true);
         MakeExecutable(dir.Write("NEW/SAME.SH", "same"), true);
         // F.TXT makes D and D/E holding directories, so neither is told as empty.
         dir.Write("NEW/D/E/F.TXT", "f");
         dir.Write("OLD/REAL.DAT", "real");
         Link(dir, "REAL.DAT", "OLD/LINK.DAT");
         dir.Write("NEW/REAL.DAT", "real");
         // LINK.DAT is a plain file in the new tree, so it is no deleted file, and the older link
         // is never one of the new tree's entries.
         dir.Write("NEW/LINK.DAT", "real!");
       },
       {}},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh scratch directory per case keeps one case's files out of the next.
    ScratchDirectory dir;
    dir.Write("OLD/A.TXT", "a");
    dir.Write("NEW/A.TXT", "b");
    c.lay_out(dir);
    RunResult result = MakeTreePatch(dir);
    ASSERT_EQ(result.exit_code, 0) << result.console;
    std::vector<std::string> expected;
    for (std::string item : c.items) {
      // The link out of the tree is named by the final path of its target.
      size_t secret = item.find("\"SECRET\"");
      if (secret != std::string::npos) {
        // 8 is the length of "\"SECRET\"" with its quotes; canonical resolves every link in the
        // scratch path, as the maker reports the final target.
        item.replace(secret, 8, "\"" + fs::canonical(dir.Host("SECRET.TXT")).string() + "\"");
      }
      expected.push_back("trelvan-make: not carried: " + item);
    }
    // Each case expects exactly one item, hence the singular count line.
    if (!expected.empty()) expected.push_back("trelvan-make: 1 item of the trees is not carried by the patch");
    EXPECT_EQ(LinesBeforeSummary(result.console), expected) << result.console;
    // The summary must still name P.PAT: reporting what is not carried never stops the patch.
    EXPECT_NE(result.console.find("trelvan-make: wrote \"P.PAT\""), std::string::npos);
  }
}

// Every kind at once, from two older trees: grouped by kind, each told
// once, the count last before the summary; and the applied tree is as the
// lines say.
TEST(NotCarriedTest, TheLinesTellWhatTheAppliedTreeLacks) {
  ScratchDirectory dir;
  for (const char* older : {"OLD", "MID"}) {
    const std::string tree = older;
    dir.Write(tree + "/A.TXT", "a " + tree);
    dir.Write(tree + "/GONE.TXT", "gone");
    // OLD and MID each hold their own A.TXT, the same GONE.TXT and an empty KEPT.
    fs::create_directories(dir.Host(tree + "/KEPT"));
  }
  // LATER.TXT exists only in MID and must still be told, once, since missing files are gathered
  // from every older tree.
  dir.Write("MID/LATER.TXT", "later");
  dir.Write("NEW/A.TXT", "b");
  fs::create_directories(dir.Host("NEW/KEPT"));
  // KEPT is in both older trees and is not told; EMPTY is in neither and is.
  fs::create_directories(dir.Host("NEW/EMPTY"));
  MakeExecutable(dir.Write("NEW/RUN.SH", "run"), true);
  dir.Write("NEW/REAL.DAT", "real");
  Link(dir, "REAL.DAT", "NEW/LINK.DAT");
  dir.Write("SECRET.TXT", "not for shipping");
  Link(dir, "../SECRET.TXT", "NEW/OUT.DAT");
  // DIRLINK leads to the empty KEPT, so it is a link to a directory, left out.
  Link(dir, "KEPT", "NEW/DIRLINK");
  ProgramRun make;
  make.program = TRELVAN_MAKE_BINARY;
  make.arguments = {"--tree", "-o", "P.PAT", "OLD", "MID", "NEW"};
  make.working_directory = dir.Host();
  RunResult made = RunWithoutTerminal(make);
  ASSERT_EQ(made.exit_code, 0) << made.console;
  const std::string secret = fs::canonical(dir.Host("SECRET.TXT")).string();
  // Grouped as NotCarried builds them: missing files, empty directories, per-entry lines,
  // executables, then the count of all seven.
  EXPECT_EQ(LinesBeforeSummary(made.console),
            (std::vector<std::string>{
                "trelvan-make: not carried: \"GONE.TXT\" is not in the new tree; users keep their copy",
                "trelvan-make: not carried: \"LATER.TXT\" is not in the new tree; users keep their copy",
                "trelvan-make: not carried: \"EMPTY\" is an empty directory; it is not made",
                "trelvan-make: not carried: \"DIRLINK\" is a link to a directory; it is left out",
                "trelvan-make: not carried: \"LINK.DAT\" is a link; the patch carries a copy of the "
                "file it leads to",
                "trelvan-make: not carried: \"OUT.DAT\" is a link out of the tree, to \"" + secret +
                    "\"; it is left out",
                "trelvan-make: not carried: \"RUN.SH\"" + kExecutable,
                "trelvan-make: 7 items of the trees are not carried by the patch",
            }))
      << made.console;

  // WORK stands for a user's copy of the oldest tree, which the patch is applied to.
  fs::copy(dir.Host("OLD"), dir.Host("WORK"), fs::copy_options::recursive);
  fs::create_directories(dir.Host("TMP"));
  ProgramRun apply;
  apply.arguments = {"P.PAT", "WORK"};
  apply.working_directory = dir.Host();
  apply.environment = {{"TMP", "TMP"}};
  apply.keystrokes = {kPassKeyWait};
  RunResult applied = RunUnderTerminal(apply);
  ASSERT_EQ(applied.exit_code, 0) << applied.console << applied.standard_output;
  EXPECT_EQ(dir.Read("WORK/A.TXT"), "b");
  // Nothing removes GONE.TXT, as its line says.
  EXPECT_EQ(dir.Read("WORK/GONE.TXT"), "gone");
  EXPECT_FALSE(fs::exists(dir.Host("WORK/EMPTY")));
  EXPECT_FALSE(fs::exists(dir.Host("WORK/DIRLINK")));
  EXPECT_FALSE(fs::exists(dir.Host("WORK/OUT.DAT")));
  // symlink_status does not follow links, so this proves LINK.DAT is now a plain file holding a
  // copy of its target.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.Host("WORK/LINK.DAT"))));
  EXPECT_EQ(dir.Read("WORK/LINK.DAT"), "real");
  struct stat status;
  ASSERT_EQ(stat(dir.Host("WORK/RUN.SH").c_str(), &status), 0);
  // RUN.SH was new to WORK, so it got the default mode without any execute bit.
  EXPECT_EQ(status.st_mode & 0111, 0u);
  // The out-of-tree target's contents never entered the patch.
  EXPECT_EQ(dir.Read("P.PAT").find("not for shipping"), std::string::npos);
}

}  // namespace
}  // namespace trelvan
