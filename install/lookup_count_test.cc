// How much the real program asks of the system per member of a tree, traced
// with strace: the looks at names (stat calls) and the directories it makes
// stay the same per member however many members share a directory, so that
// a large tree costs what its members cost one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/container_writer.h"
#include "testing/run_scenario.h"
#include "testing/scratch_directory.h"
#include "testing/system_call_trace.h"

namespace trelvan {
namespace {

constexpr char kCountedCalls[] = "stat,lstat,newfstatat,statx,mkdir,mkdirat";

struct CallCounts {
  int looks = 0;  // stat calls of a name or a descriptor
  int made_directories = 0;
};

CallCounts CountCalls(const std::vector<std::string>& trace) {
  CallCounts counts;
  for (const TracedCall& call : CallsOf(trace)) {
    if (call.name.starts_with("mkdir")) {
      ++counts.made_directories;
    } else {
      ++counts.looks;
    }
  }
  return counts;
}

std::string MemberName(int i) { return "SUB\\DEEP\\F" + std::to_string(i) + ".DAT"; }

// Patches `members` files of one directory, in place (with backups) or
// into a new tree, and counts the calls of the run.
CallCounts CountForTree(int members, bool into_new_tree) {
  ScratchDirectory dir;
  ContainerLayout tree{.backup_directory = "BACKUP"};
  for (int i = 0; i < members; ++i) {
    const std::string old_bytes = "old version of member " + std::to_string(i);
    tree.entries.push_back(PatchedFile(MemberName(i), old_bytes, "new " + old_bytes));
    dir.Write("GAME/SUB/DEEP/F" + std::to_string(i) + ".DAT", old_bytes);
  }
  dir.Write("TREE.PAT", ContainerBytes(tree));
  std::vector<std::string> arguments = {"TREE.PAT", "GAME"};
  if (into_new_tree) arguments.push_back("FRESH");
  std::vector<std::string> trace;
  const RunResult result =
      RunTraced(DiskRun(dir, "", arguments), kCountedCalls, &trace, RunWithoutTerminal);
  EXPECT_EQ(result.exit_code, 0) << result.console;
  const std::string out = into_new_tree ? "FRESH" : "GAME";
  EXPECT_EQ(dir.Read(out + "/SUB/DEEP/F" + std::to_string(members - 1) + ".DAT"),
            "new old version of member " + std::to_string(members - 1));
  return CountCalls(trace);
}

// Between a small tree and one eight times larger, the calls grow with the
// members and no faster: a member costs as many looks in the large tree as
// in the small one (the few calls of the run itself aside), and the
// directories of a new tree are made once each, not once per member.
TEST(LookupCountTest, LooksPerMemberDoNotGrowWithTheTree) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  constexpr int kSmall = 16, kLarge = 128;
  const struct Case {
    const char* name;
    bool into_new_tree;
  } cases[] = {{"in place, old versions kept", false}, {"into a new tree", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CallCounts small = CountForTree(kSmall, c.into_new_tree);
    const CallCounts large = CountForTree(kLarge, c.into_new_tree);
    const double per_member_small = static_cast<double>(small.looks) / kSmall;
    const double per_member_large = static_cast<double>(large.looks - small.looks) /
                                    (kLarge - kSmall);
    EXPECT_LE(per_member_large, per_member_small + 1)
        << small.looks << " looks for " << kSmall << " members, " << large.looks << " for "
        << kLarge;
    // SUB, SUB\DEEP and the backup directory's two: none made again per member.
    EXPECT_EQ(large.made_directories, small.made_directories);
  }
}

}  // namespace
}  // namespace trelvan
