// The real program interrupted at seeded random instants of its apply pass,
// by Ctrl-C typed on its terminal, by SIGTERM and by SIGKILL, and then run
// again: the user's files are never lost or half written, the second run
// finishes the job, and a break or a termination leaves no file of the run
// behind.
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
#include <random>
#include <string>
#include <vector>

#include "testing/container_writer.h"
#include "testing/file_checks.h"
#include "testing/run_scenario.h"
#include "testing/scratch_directory.h"
#include "testing/terminal_harness.h"

namespace trelvan {
namespace {

constexpr int kDefaultInterruptions = 6;
constexpr uint32_t kDefaultSeed = 20261217;
constexpr char kApplyPassBegins[] = "Test Ok. Now applying the patch.";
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
  const char* name;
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
  PatchScene scene{.name = "tree", .tree_mode = true, .target = "GAME"};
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
  PatchScene scene{.name = "single file", .tree_mode = false, .target = "BIG.DAT"};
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

// How long the apply pass takes, from the moment its first line shows to
// the end of the run, as the harness sees it (the middle of three runs, so
// that one run slowed down by a busy machine does not stretch it): the
// instants of the interruptions are spread over that time.
int64_t ApplyPassMicroseconds(const PatchScene& scene) {
  std::vector<int64_t> times;
  for (int i = 0; i < 3; ++i) {
    ScratchDirectory dir;
    WriteOldVersion(dir, scene);
    ProgramRun run = ApplyRun(dir, scene);
    run.keystrokes.push_back({kApplyPassBegins, ""});
    const RunResult result = RunUnderTerminal(run);
    EXPECT_EQ(result.exit_code, 0) << result.console;
    ExpectFinished(dir, scene);
    times.push_back(result.keystroke_times.empty()
                        ? 0
                        : result.ended_at - result.keystroke_times.back());
  }
  std::sort(times.begin(), times.end());
  return std::max<int64_t>(1000, times[1]);
}

struct Way {
  const char* name;
  int signal;  // 0: Ctrl-C typed on the terminal
  int exit_code;
};

// True when the run was interrupted, false when it finished first.
bool InterruptAndRunAgain(const PatchScene& scene, const Way& way, std::mt19937_64* random,
                          int64_t spread) {
  ScratchDirectory dir;
  WriteOldVersion(dir, scene);
  ProgramRun run = ApplyRun(dir, scene);
  const int delay = static_cast<int>((*random)() % static_cast<uint64_t>(spread));
  run.keystrokes.push_back({kApplyPassBegins, "\x03", delay, way.signal});
  SCOPED_TRACE(std::string("interrupted ") + std::to_string(delay) + " us into the apply pass");

  const RunResult interrupted = RunUnderTerminal(run);
  const bool finished = interrupted.exit_code == 0;
  if (!finished) {
    EXPECT_EQ(interrupted.exit_code, way.exit_code) << interrupted.console;
  }
  if (way.signal != SIGKILL && !finished) {
    if (way.signal == 0) {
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
    EXPECT_TRUE(way.signal == SIGKILL && name.rfind("TMP/", 0) == 0) << name << " is left";
  }
  return !finished;
}

TEST(InterruptionTest, EveryFileIsOldOrNewAndTheNextRunFinishes) {
  const int interruptions = EnvironmentNumber("TRELVAN_INTERRUPTIONS", kDefaultInterruptions);
  std::mt19937_64 random(static_cast<uint32_t>(
      EnvironmentNumber("TRELVAN_INTERRUPTION_SEED", static_cast<int>(kDefaultSeed))));
  const Way ways[] = {{"Ctrl-C", 0, 255},
                      {"SIGTERM", SIGTERM, 128 + SIGTERM},
                      {"SIGKILL", SIGKILL, 128 + SIGKILL}};
  for (const PatchScene& scene : {TreeScene(), SingleFileScene()}) {
    SCOPED_TRACE(scene.name);
    // The spread reaches a little past the apply pass's end, so that some
    // runs finish before the interruption. The pass gets faster when the
    // machine gets less busy: a run that finishes first halves the spread.
    int64_t spread = ApplyPassMicroseconds(scene) * 5 / 4;
    for (const Way& way : ways) {
      SCOPED_TRACE(way.name);
      int interrupted = 0;
      for (int i = 0; i < interruptions; ++i) {
        SCOPED_TRACE("instants spread over " + std::to_string(spread) + " us");
        if (InterruptAndRunAgain(scene, way, &random, spread)) {
          ++interrupted;
        } else {
          spread = std::max<int64_t>(1000, spread / 2);
        }
      }
      // Most instants fall inside the apply pass.
      if (interruptions >= 4) {
        EXPECT_GT(interrupted, 0);
      }
    }
  }
}

}  // namespace
}  // namespace trelvan
