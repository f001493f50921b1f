// What the real program asks of the system when it puts new versions in
// place, traced with strace: every new version is synced before it takes
// its target's name, and every directory whose entries changed is synced
// before "Done." is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testing/container_writer.h"
#include "testing/run_scenario.h"
#include "testing/scratch_directory.h"
#include "testing/system_call_trace.h"

namespace trelvan {
namespace {

constexpr char kTracedCalls[] = "fsync,fdatasync,rename,renameat,renameat2,link,linkat,write";

// One system call that gives a file a new name: from and to as absolute,
// normal host paths.
struct Naming {
  size_t line;
  std::string from;
  std::string to;
};

std::string Absolute(const ScratchDirectory& dir, const std::string& path) {
  const std::filesystem::path given(path);
  return (given.is_absolute() ? given : std::filesystem::path(dir.Host()) / given)
      .lexically_normal()
      .string();
}

std::vector<Naming> Namings(const ScratchDirectory& dir, const std::vector<std::string>& trace) {
  static const std::regex kNaming(
      R"re((?:rename|link)(?:at2?)?\([^"]*"([^"]*)",[^"]*"([^"]*)".*\)\s+= 0)re");
  std::vector<Naming> namings;
  for (size_t i = 0; i < trace.size(); ++i) {
    std::smatch match;
    if (std::regex_search(trace[i], match, kNaming)) {
      namings.push_back({i, Absolute(dir, match[1]), Absolute(dir, match[2])});
    }
  }
  return namings;
}

// The paths of the files and directories synced up to line end.
std::vector<std::pair<size_t, std::string>> Syncs(const std::vector<std::string>& trace) {
  static const std::regex kSync(R"re(f(?:data)?sync\(\d+<([^>]*)>\)\s+= 0)re");
  std::vector<std::pair<size_t, std::string>> syncs;
  for (size_t i = 0; i < trace.size(); ++i) {
    std::smatch match;
    if (std::regex_search(trace[i], match, kSync)) syncs.push_back({i, match[1]});
  }
  return syncs;
}

size_t DoneLine(const std::vector<std::string>& trace) {
  for (size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].find("write(") != std::string::npos &&
        trace[i].find("Done.") != std::string::npos) {
      return i;
    }
  }
  return trace.size();
}

void ExpectDurableOrder(const ScratchDirectory& dir, const std::vector<std::string>& trace,
                        size_t expected_replacements) {
  const std::vector<Naming> namings = Namings(dir, trace);
  const auto syncs = Syncs(trace);
  const size_t done = DoneLine(trace);
  ASSERT_LT(done, trace.size()) << "no \"Done.\" in the trace";

  size_t replacements = 0;
  std::set<std::string> changed_directories;
  for (const Naming& naming : namings) {
    EXPECT_LT(naming.line, done) << naming.to << " named after \"Done.\"";
    changed_directories.insert(std::filesystem::path(naming.to).parent_path().string());
    if (naming.from.ends_with(".NEW") && !naming.to.ends_with(".NEW") &&
        naming.to.find("/BACKUP/") == std::string::npos) {
      ++replacements;
      bool synced_before = false;
      for (const auto& [line, path] : syncs) synced_before |= line < naming.line && path == naming.from;
      EXPECT_TRUE(synced_before) << naming.from << " takes the name " << naming.to
                                 << " without being synced first";
    }
  }
  EXPECT_EQ(replacements, expected_replacements);
  const size_t last_naming = namings.empty() ? 0 : namings.back().line;
  for (const std::string& directory : changed_directories) {
    bool synced = false;
    for (const auto& [line, path] : syncs) {
      synced |= line > last_naming && line < done && path == directory;
    }
    EXPECT_TRUE(synced) << directory << " is not synced between its last change and \"Done.\"";
  }
}

TEST(DurabilityTest, NewVersionsAndTheirNamesReachTheDiskBeforeDone) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  ScratchDirectory dir;
  ContainerLayout tree{.backup_directory = "BACKUP"};
  tree.entries = {PatchedFile("A.DAT", "old a", "new a"),
                  PatchedFile("SUB\\B.DAT", "old b", "new b"),
                  StampedEmbeddedFile("ADDED\\C.DAT", "new c")};
  dir.Write("TREE.PAT", ContainerBytes(tree));
  dir.Write("GAME/A.DAT", "old a");
  dir.Write("GAME/SUB/B.DAT", "old b");
  ContainerLayout single{.kind = 1};
  single.entries = {PatchedFile("", "old d", "new d")};
  dir.Write("SINGLE.PAT", ContainerBytes(single));
  dir.Write("D.DAT", "old d");

  const struct Case {
    const char* name;
    std::vector<std::string> arguments;
    size_t replacements;  // new versions that take a target's name
  } cases[] = {
      {"tree", {"TREE.PAT", "GAME"}, 3},
      {"single file", {"SINGLE.PAT", "D.DAT"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> trace;
    const RunResult result = RunTraced(DiskRun(dir, "", c.arguments), kTracedCalls, &trace);
    ASSERT_EQ(result.exit_code, 0) << result.console;
    ExpectDurableOrder(dir, trace, c.replacements);
  }
  EXPECT_EQ(dir.Read("GAME/BACKUP/SUB/B.DAT"), "old b");
  EXPECT_EQ(dir.Read("GAME/ADDED/C.DAT"), "new c");
  EXPECT_EQ(dir.Read("D.DAT"), "new d");
}

}  // namespace
}  // namespace trelvan
