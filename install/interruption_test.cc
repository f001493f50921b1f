// The real program interrupted at seeded random instants of its apply pass,
// by Ctrl-C, by SIGTERM and by SIGKILL, and then run again: the user's
// files are never lost or half written, the second run finishes the job,
// and a break or a termination leaves no file of the run behind.
//
// An instant is a system call of the apply pass (its name, and which call
// of that name by its thread it is), taken from a traced run of the same
// patch; strace sends the signal as the call begins. A run thus does the
// same work however busy the machine is, and is interrupted where it was
// meant to be.
//
// TRELVAN_INTERRUPTIONS sets the number of interruptions per way and mode
// (CI runs a short round), TRELVAN_INTERRUPTION_SEED the seed;
// scripts/interruption_round.sh runs a long round.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "testing/container_writer.h"
#include "testing/file_checks.h"
#include "testing/run_scenario.h"
#include "testing/scratch_directory.h"
#include "testing/system_call_trace.h"
#include "testing/terminal_harness.h"

namespace trelvan {
namespace {

constexpr int kDefaultInterruptions = 6;
constexpr uint32_t kDefaultSeed = 20261217;
// The apply pass's first line, as far as a trace shows a text.
constexpr char kApplyPassTraced[] = "Test Ok. Now applying";
constexpr char kNotApplicable[] = "Error, patch is not applicable";

int EnvironmentNumber(const char* name, int fallback) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? atoi(value) : fallback;
}

std::string RandomBytes(std::mt19937_64* random, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = (*random)();
    memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return bytes;
}

// A new version: the old one with a few stretches rewritten and a tail
// added.
std::string Changed(std::mt19937_64* random, const std::string& old_bytes) {
  std::string bytes = old_bytes;
  for (int i = 0; i < 4 && !bytes.empty(); ++i) {
    const size_t at = (*random)() % bytes.size();
    const std::string stretch = RandomBytes(random, 64);
    bytes.replace(at, std::min(stretch.size(), bytes.size() - at), stretch);
  }
  return bytes + RandomBytes(random, (*random)() % 512);
}

// The files of one patch, by their names under the target (host syntax),
// before and after; an empty old version is a file the patch adds.
struct PatchScene {
  bool tree_mode;
  std::string patch;
  std::string target;  // the path the program is given, inside the scratch directory
  std::map<std::string, std::string> old_files;
  std::map<std::string, std::string> new_files;
};

// A tree of 225 changed files in six directories, some unchanged ones and
// three files the patch adds.
PatchScene TreeScene() {
  std::mt19937_64 random(7);
  PatchScene scene{.tree_mode = true, .target = "GAME"};
  ContainerLayout layout{.backup_directory = "BACKUP"};
  for (int i = 0; i < 240; ++i) {
    const std::string directory = "D" + std::to_string(i % 6);
    const std::string name = directory + "/F" + std::to_string(i) + ".DAT";
    const std::string old_bytes = RandomBytes(&random, 1024 + random() % 16384);
    scene.old_files[name] = old_bytes;
    if (i % 16 == 15) {
      scene.new_files[name] = old_bytes;
      continue;
    }
    scene.new_files[name] = Changed(&random, old_bytes);
    layout.entries.push_back(
        PatchedFile(directory + "\\F" + std::to_string(i) + ".DAT", old_bytes,
                    scene.new_files[name]));
    if (i % 80 == 0) {
      const std::string added = "NEW/A" + std::to_string(i) + ".DAT";
      scene.new_files[added] = RandomBytes(&random, 4096);
      layout.entries.push_back(
          StampedEmbeddedFile("NEW\\A" + std::to_string(i) + ".DAT", scene.new_files[added]));
    }
  }
  scene.patch = ContainerBytes(layout);
  return scene;
}

// One file of 12 MiB.
PatchScene SingleFileScene() {
  std::mt19937_64 random(11);
  PatchScene scene{.tree_mode = false, .target = "BIG.DAT"};
  const std::string old_bytes = RandomBytes(&random, 12 << 20);
  scene.old_files[""] = old_bytes;
  scene.new_files[""] = Changed(&random, old_bytes);
  ContainerLayout layout{.kind = 1};
  layout.entries = {PatchedFile("", old_bytes, scene.new_files[""])};
  scene.patch = ContainerBytes(layout);
  return scene;
}

std::string HostName(const PatchScene& scene, const std::string& name) {
  return name.empty() ? scene.target : scene.target + "/" + name;
}

void WriteOldVersion(const ScratchDirectory& dir, const PatchScene& scene) {
  dir.Write("PATCH.PAT", scene.patch);
  for (const auto& [name, bytes] : scene.old_files) dir.Write(HostName(scene, name), bytes);
}

ProgramRun ApplyRun(const ScratchDirectory& dir, const PatchScene& scene) {
  return DiskRun(dir, "", {"PATCH.PAT", scene.target});
}

// Every file is its old or its new version, byte for byte; a file the
// patch adds is missing or new. Returns how many are new.
int CountNewVersions(const ScratchDirectory& dir, const PatchScene& scene) {
  int new_versions = 0;
  for (const auto& [name, new_bytes] : scene.new_files) {
    const std::string path = HostName(scene, name);
    const auto old_version = scene.old_files.find(name);
    if (!dir.Exists(path)) {
      EXPECT_EQ(old_version, scene.old_files.end()) << path << " is missing";
      continue;
    }
    const std::string bytes = dir.Read(path);
    const bool is_new = bytes == new_bytes;
    EXPECT_TRUE(is_new || (old_version != scene.old_files.end() && bytes == old_version->second))
        << path << " is neither its old nor its new version";
    new_versions += is_new && (old_version == scene.old_files.end() || old_version->second != new_bytes);
  }
  return new_versions;
}

// The run's own files: temporary files in TMP and new versions beside
// their targets.
std::vector<std::string> FilesOfTheRun(const ScratchDirectory& dir) {
  std::vector<std::string> left;
  for (const std::string& name : FilesUnder(dir)) {
    const std::string file = std::filesystem::path(name).filename().string();
    if (file.rfind("KVQ", 0) == 0) left.push_back(name);
  }
  return left;
}

// After the second run: the new tree, the old version of every replaced
// file in the backup directory, and nothing else but the patch (and, after
// SIGKILL, what the killed run was writing).
void ExpectFinished(const ScratchDirectory& dir, const PatchScene& scene) {
  std::vector<std::string> expected = {"PATCH.PAT"};
  for (const auto& [name, new_bytes] : scene.new_files) {
    EXPECT_EQ(dir.Read(HostName(scene, name)), new_bytes) << name;
    expected.push_back(HostName(scene, name));
    const auto old_version = scene.old_files.find(name);
    if (scene.tree_mode && old_version != scene.old_files.end() &&
        old_version->second != new_bytes) {
      EXPECT_EQ(dir.Read(scene.target + "/BACKUP/" + name), old_version->second) << name;
      expected.push_back(scene.target + "/BACKUP/" + name);
    }
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> found;
  for (const std::string& name : FilesUnder(dir)) {
    const std::string file = std::filesystem::path(name).filename().string();
    if (file.rfind("KVQ", 0) != 0) found.push_back(name);
  }
  EXPECT_EQ(found, expected);
}

// The calls that mark the apply pass's progress: what it opens, writes,
// syncs, names and links. execve shows the run's own thread.
constexpr char kProgressCalls[] =
    "execve,openat,write,pwrite64,pwritev,pwritev2,ftruncate,fallocate,fsync,fdatasync,"
    "sync_file_range,fchmod,utimensat,mkdir,mkdirat,link,linkat,rename,renameat,renameat2,"
    "unlink,unlinkat";

struct Way {
  const char* name;
  int signal;
  int exit_code;
  // Ctrl-C and the termination signals reach the run's own thread alone:
  // its other threads hold them off.
  bool own_thread_only;
};

const Way kWays[] = {{"CtrlC", SIGINT, 255, true},
                     {"SIGTERM", SIGTERM, 128 + SIGTERM, true},
                     {"SIGKILL", SIGKILL, 128 + SIGKILL, false}};

// The instants at which way can interrupt the apply pass of a traced run:
// every call from the pass's first line on whose name and ordinal one
// thread alone reaches (strace counts each thread's calls apart), made by
// the run's own thread where the signal reaches no other.
std::vector<TracedCall> ApplyPassInstants(const std::vector<std::string>& lines, const Way& way) {
  const std::vector<TracedCall> calls = CallsOf(lines);
  if (calls.empty() || calls.front().name != "execve") {
    ADD_FAILURE() << "the trace does not begin with the program's start";
    return {};
  }
  std::map<std::pair<std::string, int>, int> threads_reaching;
  for (const TracedCall& call : calls) ++threads_reaching[{call.name, call.ordinal}];
  const auto pass_begins = std::find_if(calls.begin(), calls.end(), [](const TracedCall& call) {
    return call.name == "write" && call.line.find(kApplyPassTraced) != std::string::npos;
  });
  EXPECT_NE(pass_begins, calls.end()) << "the apply pass never began";
  std::vector<TracedCall> instants;
  for (auto call = pass_begins; call != calls.end(); ++call) {
    if (threads_reaching[{call->name, call->ordinal}] != 1) continue;
    if (way.own_thread_only && call->thread != calls.front().thread) continue;
    instants.push_back(*call);
  }
  return instants;
}

// The instants of a traced run of scene, which must finish.
std::vector<TracedCall> TracedApplyPass(const PatchScene& scene, const Way& way) {
  ScratchDirectory dir;
  WriteOldVersion(dir, scene);
  std::vector<std::string> lines;
  const RunResult result = RunTraced(ApplyRun(dir, scene), kProgressCalls, &lines);
  EXPECT_EQ(result.exit_code, 0) << result.console;
  ExpectFinished(dir, scene);
  return ApplyPassInstants(lines, way);
}

// True when the run was interrupted, false when it finished first (the
// call did not come, as a run's threads may share their work differently).
bool InterruptAndRunAgain(const PatchScene& scene, const Way& way, const TracedCall& instant) {
  ScratchDirectory dir;
  WriteOldVersion(dir, scene);
  SCOPED_TRACE(std::string("interrupted at call ") + std::to_string(instant.ordinal) + " of " +
               instant.name + " by thread " + instant.thread + " of the traced run: " +
               instant.line);
  std::vector<std::string> trace;
  const RunResult interrupted = RunSignalledAtCall(ApplyRun(dir, scene), instant.name, instant.name,
                                                   instant.ordinal, way.signal, &trace);
  const bool finished = interrupted.exit_code == 0;
  if (!finished) {
    EXPECT_EQ(interrupted.exit_code, way.exit_code) << interrupted.console;
  }
  const bool killed = way.signal == SIGKILL;
  if (!killed && !finished) {
    if (way.signal == SIGINT) {
      EXPECT_EQ(interrupted.console.substr(interrupted.console.size() - 4), "^C\r\n");
    }
    EXPECT_EQ(FilesOfTheRun(dir), std::vector<std::string>{});
    EXPECT_TRUE(interrupted.terminal_restored);
  }
  // A killed run can clean nothing up: its temporary files stay, and so do
  // the names it had given beside targets and backup slots (a new version
  // not yet swapped in, the second names of old versions whose replacements
  // wait for their group), which the second run removes.
  const int new_versions = CountNewVersions(dir, scene);

  const RunResult again = RunUnderTerminal(ApplyRun(dir, scene));
  if (!scene.tree_mode && new_versions == 1) {
    // A single file has no test for being up to date: the patch no longer
    // applies to its new version.
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.console.find(kNotApplicable), std::string::npos) << again.console;
  } else {
    EXPECT_EQ(again.exit_code, 0) << again.console;
  }
  ExpectFinished(dir, scene);
  // A killed run's temporary files stay in the temp directory; what it left
  // beside the targets and the backups the second run removes.
  for (const std::string& name : FilesOfTheRun(dir)) {
    EXPECT_TRUE(killed && name.rfind("TMP/", 0) == 0) << name << " is left";
  }
  return !finished;
}

struct Scene {
  const char* name;
  PatchScene (*make)();
};

// A mode's scene interrupted in one way.
struct Interruption {
  Scene scene;
  Way way;
};

std::vector<Interruption> EveryInterruption() {
  std::vector<Interruption> every;
  for (const Scene& scene : {Scene{"Tree", TreeScene}, Scene{"SingleFile", SingleFileScene}}) {
    for (const Way& way : kWays) every.push_back({scene, way});
  }
  return every;
}

void PrintTo(const Interruption& interruption, std::ostream* out) {
  *out << interruption.scene.name << "_" << interruption.way.name;
}

class InterruptionTest : public testing::TestWithParam<Interruption> {};

TEST_P(InterruptionTest, EveryFileIsOldOrNewAndTheNextRunFinishes) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  const PatchScene scene = GetParam().scene.make();
  const Way& way = GetParam().way;
  const int interruptions = EnvironmentNumber("TRELVAN_INTERRUPTIONS", kDefaultInterruptions);
  std::mt19937_64 random(static_cast<uint32_t>(
      EnvironmentNumber("TRELVAN_INTERRUPTION_SEED", static_cast<int>(kDefaultSeed))));
  const std::vector<TracedCall> instants = TracedApplyPass(scene, way);
  ASSERT_FALSE(instants.empty());
  int interrupted = 0;
  for (int i = 0; i < interruptions; ++i) {
    interrupted += InterruptAndRunAgain(scene, way, instants[random() % instants.size()]);
  }
  // The instants are calls of a run of the same patch: nearly all come.
  EXPECT_GE(interrupted, (interruptions + 1) / 2);
}

INSTANTIATE_TEST_SUITE_P(ScenesAndWays, InterruptionTest, testing::ValuesIn(EveryInterruption()));

}  // namespace
}  // namespace trelvan
