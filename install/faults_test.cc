// The real program against real faults while it changes the user's files:
// it must stop with the right message, never report "Done.", and leave the
// user's old version in place or in the backup directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/container_writer.h"
#include "testing/run_scenario.h"
#include "testing/scratch_directory.h"
#include "testing/terminal_harness.h"

namespace trelvan {
namespace {

// The test runs the program under this tool to cap file sizes; without it at this path the test is
// skipped.
constexpr char kPrlimit[] = "/usr/bin/prlimit";
// Bytes a file may grow to under the cap; kBig, three times this at 300000 bytes, cannot be
// written whole, so the write fails as on a full disk.
constexpr long kFileSizeLimit = 100000;

const std::string kOldData = "old data the user must keep";
const std::string kNewData = "new data from the patch";
const std::string kBig = std::string(3 * kFileSizeLimit, 'B');

// A container layout with the backup directory BACKUP and the given entries; kind keeps its
// default, while the single-file case sets kind 1.
ContainerLayout TreePatch(std::vector<EntryLayout> entries) {
  ContainerLayout layout;
  layout.backup_directory = "BACKUP";
  layout.entries = std::move(entries);
  return layout;
}

// One run of the real program with a fault set up in the scratch directory before it starts.
struct FaultCase {
  const char* name;
  ContainerLayout patch;
  std::vector<std::string> arguments;  // after the patch name
  void (*set_up)(const ScratchDirectory& dir);
  // When true the run goes through prlimit with the size cap.
  bool full_disk;
  // Text that must appear somewhere in the console output, not the whole of it.
  std::string message;
  const char* old_version_at;  // where kOldData must be afterwards
};

// The single-file case carries one patched file with an empty name, so its source and target come
// from the arguments.
std::vector<FaultCase> Cases() {
  ContainerLayout single;
  single.kind = 1;
  single.entries = {PatchedFile("", kOldData, kNewData)};
  return {
      {"embedded file on a disk that fills", TreePatch({StampedEmbeddedFile("DATA.DAT", kBig)}),
       {"OLD"}, [](const ScratchDirectory& dir) { dir.Write("OLD/DATA.DAT", kOldData); },
       true, "Error, writing file \"DATA.DAT\" failed!\r\n", "OLD/DATA.DAT"},
      {"patched file on a disk that fills", TreePatch({PatchedFile("DATA.DAT", kOldData, kBig)}),
       {"OLD"}, [](const ScratchDirectory& dir) { dir.Write("OLD/DATA.DAT", kOldData); },
       true, "Error, writing patched file failed!\r\n", "OLD/DATA.DAT"},
      {"read-only file in the way of an embedded file",
       TreePatch({StampedEmbeddedFile("DATA.DAT", kNewData)}), {"OLD"},
       [](const ScratchDirectory& dir) {
         dir.Write("OLD/DATA.DAT", kOldData);
         // Owner-read only, so the program may not write the file that stands in the way.
         std::filesystem::permissions(dir.Host("OLD/DATA.DAT"), std::filesystem::perms::owner_read);
       },
       false, "Error, writing file \"DATA.DAT\" failed!\r\n", "OLD/DATA.DAT"},
      {"file where the backup directory belongs",
       TreePatch({PatchedFile("DATA.DAT", kOldData, kNewData)}), {"OLD"},
       [](const ScratchDirectory& dir) {
         dir.Write("OLD/DATA.DAT", kOldData);
         // A plain file where the backup directory must be made, so the old version cannot be
         // moved there.
         dir.Write("OLD/BACKUP", "not a directory");
       },
       false,
       "\r\nError, access denied for moving this file to backup dir. Probably you\r\n",
       "OLD/DATA.DAT"},
      {"single file whose target is a directory", single, {"DATA.DAT", "NEWDIR"},
       [](const ScratchDirectory& dir) {
         dir.Write("DATA.DAT", kOldData);
         // A directory where the updated copy must go.
         std::filesystem::create_directories(dir.Host("NEWDIR"));
       },
       false, "Error, copying updated temp file failed!\r\n", "DATA.DAT"},
  };
}

TEST(FaultsTest, ProgramStopsAndTheOldVersionStays) {
  if (access(kPrlimit, X_OK) != 0) GTEST_SKIP() << "needs " << kPrlimit;
  for (const FaultCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScratchDirectory dir;
    dir.Write("PATCH.PAT", ContainerBytes(c.patch));
    c.set_up(dir);
    std::vector<std::string> arguments = {"PATCH.PAT"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ProgramRun run = DiskRun(dir, "", arguments);
    if (c.full_disk) {
      // Puts prlimit's size cap and the program in front of the arguments, so prlimit starts the
      // program under that cap.
      run.arguments.insert(run.arguments.begin(),
                           {"--fsize=" + std::to_string(kFileSizeLimit), TRELVAN_BINARY});
      run.program = kPrlimit;
    }

    const RunResult result = RunUnderTerminal(run);

    EXPECT_EQ(result.exit_code, 1) << result.console;
    EXPECT_NE(result.console.find(c.message), std::string::npos) << result.console;
    // A failed run must not claim success on standard output.
    EXPECT_EQ(result.standard_output.find("Done."), std::string::npos);
    EXPECT_EQ(dir.Read(c.old_version_at), kOldData);
    // NameBeside names end in .SWAP, so any such entry left anywhere is a half-written new version
    // that was not cleaned up.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Host())) {
      EXPECT_NE(entry.path().extension(), ".SWAP") << "half-made file left: " << entry.path();
    }
  }
}

}  // namespace
}  // namespace trelvan
