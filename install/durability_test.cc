// What the real program asks of the system when it puts new versions in
// place, traced with strace: every new version is synced before it takes
// its target's name, an old version's name in its backup slot before the
// target changes, and every directory whose entries changed before "Done."
// is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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
// normal host paths; a file without a name yet (linked from its open
// descriptor) as the path the system shows for that descriptor.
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

// The paths of the files and directories synced, by line, and the path
// each descriptor had when it was synced last.
struct Syncs {
  std::vector<std::pair<size_t, std::string>> paths;
  std::map<std::string, std::string> by_descriptor;
};

Syncs SyncsOf(const std::vector<std::string>& trace, size_t end) {
  static const std::regex kSync(R"re(f(?:data)?sync\((\d+)<([^>]*)>(?:\(deleted\))?\)\s+= 0)re");
  Syncs syncs;
  for (size_t i = 0; i < end; ++i) {
    std::smatch match;
    if (std::regex_search(trace[i], match, kSync)) {
      syncs.paths.push_back({i, match[2]});
      syncs.by_descriptor[match[1]] = match[2];
    }
  }
  return syncs;
}

std::vector<Naming> Namings(const ScratchDirectory& dir, const std::vector<std::string>& trace) {
  static const std::regex kNaming(
      R"re((?:rename|link)(?:at2?)?\((?:\d+<([^>]*)>(?:\(deleted\))?, )?[^"]*"([^"]*)",[^"]*"([^"]*)".*\)\s+= 0)re");
  static const std::regex kDescriptorPath(R"re(/proc/self/fd/(\d+))re");
  std::vector<Naming> namings;
  for (size_t i = 0; i < trace.size(); ++i) {
    std::smatch match;
    if (!std::regex_search(trace[i], match, kNaming)) continue;
    std::string from = match[2];
    std::smatch descriptor;
    if (from.empty()) {
      from = match[1];
    } else if (std::regex_match(from, descriptor, kDescriptorPath)) {
      from = SyncsOf(trace, i).by_descriptor[descriptor[1]];
    } else {
      from = Absolute(dir, from);
    }
    namings.push_back({i, from, Absolute(dir, match[3])});
  }
  return namings;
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
  const size_t done = DoneLine(trace);
  const Syncs syncs = SyncsOf(trace, done);
  ASSERT_LT(done, trace.size()) << "no \"Done.\" in the trace";

  // Names whose contents were on the disk before they were given.
  std::set<std::string> durable;
  size_t replacements = 0;
  std::set<std::string> changed_directories;
  // The temp directory's own files need not survive a power loss.
  const std::string temp_directory = dir.Host("TMP") + "/";
  // Old versions put into their backup slots since the last replacement of
  // a target.
  std::vector<const Naming*> backups;
  for (const Naming& naming : namings) {
    if (naming.to.starts_with(temp_directory)) continue;
    EXPECT_LT(naming.line, done) << naming.to << " named after \"Done.\"";
    changed_directories.insert(std::filesystem::path(naming.to).parent_path().string());
    bool synced_before = durable.count(naming.from) > 0;
    for (const auto& [line, path] : syncs.paths) {
      synced_before |= line < naming.line && path == naming.from;
    }
    if (synced_before) durable.insert(naming.to);
    if (naming.to.ends_with(".SWAP")) continue;
    if (naming.to.find("/BACKUP/") != std::string::npos) {
      backups.push_back(&naming);
      continue;
    }
    ++replacements;
    EXPECT_TRUE(synced_before) << naming.from << " takes the name " << naming.to
                               << " without being synced first";
    for (const Naming* backup : backups) {
      const std::string slot_directory = std::filesystem::path(backup->to).parent_path().string();
      bool backup_synced = false;
      for (const auto& [line, path] : syncs.paths) {
        backup_synced |= line > backup->line && line < naming.line && path == slot_directory;
      }
      EXPECT_TRUE(backup_synced) << naming.to << " is replaced before " << backup->to
                                 << " is on the disk";
    }
    backups.clear();
  }
  EXPECT_EQ(replacements, expected_replacements);
  const size_t last_naming = namings.empty() ? 0 : namings.back().line;
  for (const std::string& directory : changed_directories) {
    bool synced = false;
    for (const auto& [line, path] : syncs.paths) synced |= line > last_naming && path == directory;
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
      // Into a folder still to be made: each new version takes its name
      // there straight from being a file without a name.
      {"tree into a new folder", {"TREE.PAT", "GAME", "FRESH"}, 3},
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
  EXPECT_EQ(dir.Read("FRESH/SUB/B.DAT"), "new b");
  EXPECT_EQ(dir.Read("GAME/BACKUP/SUB/B.DAT"), "old b");
  EXPECT_EQ(dir.Read("GAME/ADDED/C.DAT"), "new c");
  EXPECT_EQ(dir.Read("D.DAT"), "new d");
}

}  // namespace
}  // namespace trelvan
