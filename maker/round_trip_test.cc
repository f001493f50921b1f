// Patches made by the real trelvan-make, applied by the applier's own pass
// over the entries (check, then apply) to every older version: the result
// must be the newest version, byte for byte.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "console/run_settings.h"
#include "container/container.h"
#include "container/format.h"
#include "delta/staging.h"
#include "install/apply.h"
#include "maker/random_edits.h"
#include "maker/step_planner.h"
#include "testing/file_checks.h"
#include "testing/in_process.h"
#include "testing/scratch_directory.h"
#include "testing/terminal_harness.h"

namespace trelvan {
namespace {

using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, Bytes>;  // host-relative name ("SUB/A.DAT") to contents

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes RandomBytes(std::mt19937_64* rng, size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t value = (*rng)();
    for (size_t j = i; j < std::min(size, i + 8); ++j, value >>= 8) bytes[j] = static_cast<uint8_t>(value);
  }
  return bytes;
}

// The maker's modes, as their options: every patch made in any of them
// must round-trip.
const std::vector<std::string> kModes[] = {{}, {"--small"}};

std::vector<std::string> Joined(std::vector<std::string> mode, const std::vector<std::string>& rest) {
  mode.insert(mode.end(), rest.begin(), rest.end());
  return mode;
}

class MakerRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_.Host("TMP"));
    g_temp_directory = dir_.Dos("TMP") + "\\";
  }
  void TearDown() override { CloseFile(&g_container.patch_file); }

  void Make(const std::vector<std::string>& arguments) {
    ProgramRun run;
    run.program = TRELVAN_MAKE_BINARY;
    run.arguments = arguments;
    run.working_directory = dir_.Host();
    RunResult result = RunWithoutTerminal(run);
    ASSERT_EQ(result.exit_code, 0) << result.console;
    // Nothing but the closing summary, after what the patch does not carry
    // (a renamed or moved file stays at its old place).
    size_t summary = result.console.find("trelvan-make: wrote ");
    ASSERT_NE(summary, std::string::npos) << result.console;
    for (size_t line = 0; line < summary; line = result.console.find('\n', line) + 1) {
      ASSERT_TRUE(result.console.compare(line, 27, "trelvan-make: not carried: ") == 0 ||
                  result.console.find(" not carried by the patch\n", line) + 26 == summary)
          << result.console;
    }
    ASSERT_EQ(result.console.find("trelvan-make: ", summary + 1), std::string::npos) << result.console;
  }

  // Checks and then applies the patch to target (a file, or a tree), as the
  // applier's run does; true when both passes succeed and leave no
  // temporary file.
  bool Apply(const std::string& patch, const std::string& target) {
    g_settings = RunSettings();
    g_settings.patch_name = dir_.Dos(patch);
    g_settings.source_path = g_settings.destination_path = dir_.Dos(target);
    InProcessOutcome outcome = RunInProcess(ReadPatchContainer);
    if (outcome.exited) {
      ADD_FAILURE() << outcome.console;
      return false;
    }
    for (bool check_only : {true, false}) {
      bool passed = false;
      outcome = RunInProcess([&] { passed = ApplyEntries(check_only, false); });
      if (outcome.exited || !passed) {
        ADD_FAILURE() << (check_only ? "check: " : "apply: ") << outcome.console
                      << outcome.standard_output;
        return false;
      }
    }
    CloseFile(&g_container.patch_file);
    EXPECT_EQ(FilesUnder(dir_, "TMP"), std::vector<std::string>{});
    return true;
  }

  void WriteTree(const std::string& root, const Tree& tree) {
    std::filesystem::create_directories(dir_.Host(root));
    for (const auto& [name, bytes] : tree) dir_.Write(root + "/" + name, Text(bytes));
  }

  Bytes ReadBytes(const std::string& name) { return BytesOf(dir_.Read(name)); }

  ScratchDirectory dir_;
};

TEST_F(MakerRoundTripTest, FileChainsRebuildTheNewestFromEveryVersion) {
  for (uint64_t seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    std::vector<Bytes> versions = {RandomContent(&rng, seed % 6 == 0 ? 0 : rng() % 120000)};
    int count = 2 + static_cast<int>(rng() % 4);
    while (static_cast<int>(versions.size()) < count) versions.push_back(EditContent(&rng, versions.back()));
    std::vector<std::string> arguments = {"-o", "P.PAT"};
    for (size_t i = 0; i < versions.size(); ++i) {
      std::string name = i + 1 == versions.size() ? "NEW.BIN" : "V" + std::to_string(i) + ".BIN";
      dir_.Write(name, Text(versions[i]));
      arguments.push_back(name);
    }
    const Bytes& newest = versions.back();
    if (std::all_of(versions.begin(), versions.end() - 1, [&](const Bytes& v) { return v == newest; })) {
      continue;
    }
    for (const std::vector<std::string>& mode : kModes) {
      SCOPED_TRACE(testing::Message() << "mode " << (mode.empty() ? "default" : mode[0]));
      Make(Joined(mode, arguments));
      for (size_t i = 0; i + 1 < versions.size(); ++i) {
        if (versions[i] == newest) continue;  // a single file has no up-to-date test
        SCOPED_TRACE(testing::Message() << "from version " << i);
        dir_.Write("T.BIN", Text(versions[i]));
        ASSERT_TRUE(Apply("P.PAT", "T.BIN"));
        EXPECT_TRUE(ReadBytes("T.BIN") == newest);
      }
    }
  }
}

// A large file where almost nothing changed (a byte here and there, the
// first of the file, one at the end, one where the maker's second piece of
// work begins, a short run of bytes of its own): the patch holds hardly more
// than the changed bytes, in either mode, and rebuilds the new version.
TEST_F(MakerRoundTripTest, AlmostIdenticalFilesGiveATinyPatch) {
  std::mt19937_64 rng(25);
  Bytes old_version = RandomBytes(&rng, size_t{9} << 20);
  Bytes new_version = old_version;
  for (size_t at : {size_t{0}, size_t{4} << 20, size_t{5000017}, size_t{7777777}, new_version.size() - 1}) {
    new_version[at] = static_cast<uint8_t>(new_version[at] ^ 0x5A);
  }
  Bytes own = RandomBytes(&rng, 40);
  std::copy(own.begin(), own.end(), new_version.begin() + 123456);
  dir_.Write("OLD.BIN", Text(old_version));
  dir_.Write("NEW.BIN", Text(new_version));
  for (const std::vector<std::string>& mode : kModes) {
    SCOPED_TRACE(testing::Message() << "mode " << (mode.empty() ? "default" : mode[0]));
    Make(Joined(mode, {"-o", "P.PAT", "OLD.BIN", "NEW.BIN"}));
    EXPECT_LT(std::filesystem::file_size(dir_.Host("P.PAT")), 400u);
    dir_.Write("T.BIN", Text(old_version));
    ASSERT_TRUE(Apply("P.PAT", "T.BIN"));
    EXPECT_TRUE(ReadBytes("T.BIN") == new_version);
  }
}

// Random trees: files changed, unchanged, new, gone, missing from some older
// trees; subdirectories; every older tree is brought up to the new one.
TEST_F(MakerRoundTripTest, TreeChainsRebuildTheNewestTreeFromEveryVersion) {
  const std::vector<std::string> names = {"A.DAT",         "B.TXT",         "EMPTY.DAT",
                                          "SUB/C.BIN",     "SUB/D.BIN",     "SUB/DEEP/E.DAT",
                                          "SUB/DEEP/F.DAT", "OTHER/G.EXE"};
  for (uint64_t seed = 0; seed < 10; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed + 100);
    std::vector<Tree> trees(2 + rng() % 3);
    for (size_t t = 0; t < trees.size(); ++t) {
      for (const std::string& name : names) {
        bool had = t > 0 && trees[t - 1].count(name);
        uint64_t roll = rng() % 10;
        if (name == "EMPTY.DAT") {
          trees[t][name] = {};
        } else if (had && roll < 4) {
          trees[t][name] = trees[t - 1][name];
        } else if (had && roll < 8) {
          trees[t][name] = EditContent(&rng, trees[t - 1][name]);
        } else if (roll < 9 || t + 1 == trees.size()) {
          trees[t][name] = RandomContent(&rng, rng() % 30000);
        }
      }
    }
    std::string root = "S" + std::to_string(seed);
    std::vector<std::string> arguments = {"--tree", "-o", root + ".PAT"};
    for (size_t t = 0; t < trees.size(); ++t) {
      WriteTree(root + "/T" + std::to_string(t), trees[t]);
      arguments.push_back(root + "/T" + std::to_string(t));
    }
    const Tree& newest = trees.back();
    for (size_t m = 0; m < std::size(kModes); ++m) {
      SCOPED_TRACE(testing::Message() << "mode " << (kModes[m].empty() ? "default" : kModes[m][0]));
      Make(Joined(kModes[m], arguments));
      for (size_t t = 0; t + 1 < trees.size(); ++t) {
        SCOPED_TRACE(testing::Message() << "from tree " << t);
        std::string work = root + "/M" + std::to_string(m) + "W" + std::to_string(t);
        WriteTree(work, trees[t]);
        ASSERT_TRUE(Apply(root + ".PAT", work));
        for (const auto& [name, bytes] : newest) EXPECT_TRUE(ReadBytes(work + "/" + name) == bytes) << name;
        // Replaced files leave their old version in the backup directory;
        // unchanged ones are not touched.
        for (const auto& [name, bytes] : trees[t]) {
          bool replaced = newest.count(name) && newest.at(name) != bytes;
          std::string backup = work + "/BACKUP/" + name;
          EXPECT_EQ(dir_.Exists(backup), replaced) << name;
          if (replaced) {
            EXPECT_TRUE(ReadBytes(backup) == bytes) << name;
          }
        }
      }
    }
  }
}

// The work is split in the same pieces whatever the number of threads: the
// patch of a file spanning several pieces, in either mode, and of a tree,
// is the same byte for byte on one thread and on several, and applies.
TEST_F(MakerRoundTripTest, SamePatchOnAnyNumberOfThreads) {
  std::mt19937_64 rng(18);
  Bytes old_bytes = RandomContent(&rng, 9 << 20);
  Bytes new_bytes = old_bytes;
  for (int edit = 0; edit < 12; ++edit) new_bytes = EditContent(&rng, new_bytes);
  for (size_t i = 100; i < new_bytes.size(); i += 4099) new_bytes[i] = static_cast<uint8_t>(i);
  dir_.Write("OLD.BIN", Text(old_bytes));
  dir_.Write("NEW.BIN", Text(new_bytes));
  WriteTree("OLD", {{"A.DAT", Bytes(old_bytes.begin(), old_bytes.begin() + 300000)},
                    {"B/C.DAT", Bytes(old_bytes.end() - 200000, old_bytes.end())}});
  WriteTree("NEW", {{"A.DAT", Bytes(new_bytes.begin(), new_bytes.begin() + 310000)},
                    {"B/C.DAT", Bytes(new_bytes.end() - 190000, new_bytes.end())}});
  for (const std::vector<std::string>& mode : kModes) {
    for (bool tree : {false, true}) {
      SCOPED_TRACE(testing::Message() << (mode.empty() ? "default" : mode[0]) << (tree ? " tree" : ""));
      std::vector<std::string> inputs = {"OLD.BIN", "NEW.BIN"};
      if (tree) inputs = {"--tree", "OLD", "NEW"};
      Make(Joined(mode, Joined({"--threads", "1", "-o", "ONE.PAT"}, inputs)));
      Make(Joined(mode, Joined({"--threads", "3", "-o", "THREE.PAT"}, inputs)));
      Make(Joined(mode, Joined({"-o", "ALL.PAT"}, inputs)));
      EXPECT_TRUE(dir_.Read("ONE.PAT") == dir_.Read("THREE.PAT"));
      EXPECT_TRUE(dir_.Read("ONE.PAT") == dir_.Read("ALL.PAT"));
      if (tree) continue;
      dir_.Write("WORK.BIN", Text(old_bytes));
      ASSERT_TRUE(Apply("THREE.PAT", "WORK.BIN"));
      EXPECT_TRUE(ReadBytes("WORK.BIN") == new_bytes);
    }
  }
}

// A member that had another name in the older tree is rebuilt from the file
// of that name, and carries the new file's date and time.
TEST_F(MakerRoundTripTest, RenamedSourcesAndFileStamps) {
  std::mt19937_64 rng(5);
  Bytes old_bytes = RandomContent(&rng, 50000);
  Bytes new_bytes = EditContent(&rng, old_bytes);
  WriteTree("OLD", {{"LIB/OLDNAME.DLL", old_bytes}});
  WriteTree("NEW", {{"LIB/NEWNAME.DLL", new_bytes}, {"ADDED.TXT", BytesOf("hello")}});
  struct timespec stamp[2] = {{981173106, 0}, {981173106, 0}};  // 2001-02-03 04:05:06 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Host("NEW/LIB/NEWNAME.DLL").c_str(), stamp, 0), 0);
  stamp[0].tv_sec = stamp[1].tv_sec = 1262304000;  // 2010-01-01 00:00:00 UTC
  ASSERT_EQ(utimensat(AT_FDCWD, dir_.Host("NEW/ADDED.TXT").c_str(), stamp, 0), 0);
  Make({"--tree", "--rename", "LIB/NEWNAME.DLL=LIB/OLDNAME.DLL", "-o", "P.PAT", "OLD", "NEW"});
  EXPECT_LT(dir_.Read("P.PAT").size(), new_bytes.size() / 4);
  WriteTree("WORK", {{"LIB/OLDNAME.DLL", old_bytes}});
  ASSERT_TRUE(Apply("P.PAT", "WORK"));
  EXPECT_TRUE(ReadBytes("WORK/LIB/NEWNAME.DLL") == new_bytes);
  EXPECT_EQ(dir_.Read("WORK/ADDED.TXT"), "hello");
  EXPECT_EQ(ModifiedText(dir_, "WORK/LIB/NEWNAME.DLL"), ModifiedText(dir_, "NEW/LIB/NEWNAME.DLL"));
  EXPECT_EQ(ModifiedText(dir_, "WORK/ADDED.TXT"), ModifiedText(dir_, "NEW/ADDED.TXT"));
}

// A file moved to another directory is found under its old place without
// being told; a name that is not unique is not guessed at.
TEST_F(MakerRoundTripTest, MovedFilesAreFoundUnderTheirOldPlace) {
  std::mt19937_64 rng(15);
  Bytes moved = RandomContent(&rng, 40000);
  Bytes twin = RandomContent(&rng, 40000);
  WriteTree("OLD", {{"OLDDIR/MOVED.DAT", moved}, {"A/TWIN.DAT", twin}, {"B/TWIN.DAT", twin}});
  Tree new_tree = {{"NEWDIR/MOVED.DAT", EditContent(&rng, moved)},
                   {"C/TWIN.DAT", EditContent(&rng, twin)}};
  WriteTree("NEW", new_tree);
  Make({"--tree", "-o", "P.PAT", "OLD", "NEW"});
  // The moved file is a delta (stored whole it would take 40000 bytes more;
  // as a delta smallest once compressed, its unchanged bytes may be kept as
  // added zeros), the twin (two candidates) is stored whole.
  size_t twin_size = new_tree["C/TWIN.DAT"].size();
  EXPECT_LT(dir_.Read("P.PAT").size(), twin_size + 20000);
  EXPECT_GT(dir_.Read("P.PAT").size(), twin_size);
  WriteTree("WORK", {{"OLDDIR/MOVED.DAT", moved}, {"A/TWIN.DAT", twin}, {"B/TWIN.DAT", twin}});
  ASSERT_TRUE(Apply("P.PAT", "WORK"));
  for (const auto& [name, bytes] : new_tree) EXPECT_TRUE(ReadBytes("WORK/" + name) == bytes) << name;
}

// The skip range may differ from copy to copy of the old file (a serial
// number, say): the patch neither checks nor reads it.
TEST_F(MakerRoundTripTest, SkipRangeIsNeitherCheckedNorRead) {
  std::mt19937_64 rng(6);
  Bytes old_bytes = RandomContent(&rng, 40000);
  for (size_t i = 1000; i < 1064; ++i) old_bytes[i] = static_cast<uint8_t>(i);
  Bytes new_bytes = EditContent(&rng, old_bytes);
  new_bytes.insert(new_bytes.begin() + 2000, old_bytes.begin() + 1000, old_bytes.begin() + 1064);
  dir_.Write("OLD.BIN", Text(old_bytes));
  dir_.Write("NEW.BIN", Text(new_bytes));
  Bytes users = old_bytes;
  for (size_t i = 1000; i < 1064; ++i) users[i] = static_cast<uint8_t>(~users[i]);
  for (const std::vector<std::string>& mode : kModes) {
    Make(Joined(mode, {"--skip", "1000,64", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"}));
    dir_.Write("T.BIN", Text(users));
    ASSERT_TRUE(Apply("P.PAT", "T.BIN"));
    EXPECT_TRUE(ReadBytes("T.BIN") == new_bytes);
  }
}

// --small makes the patch smaller as it is stored, the default smaller once
// compressed; both apply.
TEST_F(MakerRoundTripTest, SmallOptionGivesTheSmallerRawPatch) {
  std::mt19937_64 rng(16);
  Bytes old_bytes = RandomBytes(&rng, 60000);
  Bytes new_bytes = old_bytes;
  for (size_t i = 5000; i < 55000; i += 8) new_bytes[i] = static_cast<uint8_t>(new_bytes[i] + 32);
  dir_.Write("OLD.BIN", Text(old_bytes));
  dir_.Write("NEW.BIN", Text(new_bytes));
  Make({"-o", "DEFAULT.PAT", "OLD.BIN", "NEW.BIN"});
  Make({"--small", "-o", "SMALL.PAT", "OLD.BIN", "NEW.BIN"});
  EXPECT_LT(dir_.Read("SMALL.PAT").size(), dir_.Read("DEFAULT.PAT").size() * 9 / 10);
  for (const char* patch : {"DEFAULT.PAT", "SMALL.PAT"}) {
    dir_.Write("T.BIN", Text(old_bytes));
    ASSERT_TRUE(Apply(patch, "T.BIN"));
    EXPECT_TRUE(ReadBytes("T.BIN") == new_bytes) << patch;
  }
}

// --small copies a changed table from its own earlier entries (copies from
// the output with tails read from the output); the applier rebuilds it.
TEST_F(MakerRoundTripTest, SmallPatchOfATableCopiedFromItself) {
  std::mt19937_64 rng(17);
  TablePair pair = RelocationTablePair(&rng, 3000);
  dir_.Write("OLD.BIN", Text(pair.old_bytes));
  dir_.Write("NEW.BIN", Text(pair.new_bytes));
  Make({"--small", "-o", "SMALL.PAT", "OLD.BIN", "NEW.BIN"});
  // Copied from the old table with tails, it takes over 27000 bytes.
  EXPECT_LT(dir_.Read("SMALL.PAT").size(), 25000u);
  dir_.Write("T.BIN", Text(pair.old_bytes));
  ASSERT_TRUE(Apply("SMALL.PAT", "T.BIN"));
  EXPECT_TRUE(ReadBytes("T.BIN") == pair.new_bytes);
}

// A step of a single-file container: its record and where its streams
// begin.
struct StoredStepView {
  StepRecord record;
  size_t streams_at = 0;
};

std::vector<StoredStepView> StepsOf(const std::string& container) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(container.data());
  size_t at = container.size() - LoadU32(bytes + container.size() - kTrailerSize);
  at += kPatchHeaderSize + LoadU16(bytes + at + kHeaderInfoLengthOffset);
  at += 1 + bytes[at];
  EntryHeader header;
  DecodeEntryHeader(bytes + at, &header);
  size_t skips = (header.flags & kEntryHasSkipRanges) ? kSkipRangeSize : 0;
  at += kEntryHeaderSize + skips;
  std::vector<StoredStepView> steps(header.step_count);
  for (StoredStepView& step : steps) {
    DecodeStepRecord(bytes + at, &step.record);
    step.streams_at = at + kStepRecordSize + skips;
    at = step.streams_at;
    for (uint32_t length : step.record.stream_length) at += length;
  }
  return steps;
}

// Stream k of the container's first step.
std::string FirstStepStream(const std::string& container, int k) {
  StoredStepView step = StepsOf(container).at(0);
  size_t at = step.streams_at;
  for (int i = 0; i < k; ++i) at += step.record.stream_length[i];
  return container.substr(at, step.record.stream_length[k]);
}

// Containers that use the format's tools: tails in either mode, chunks in
// either mode, numbers of up to four bytes.
TEST_F(MakerRoundTripTest, ContainersUseEveryToolOfTheFormat) {
  std::mt19937_64 rng(8);
  struct Case {
    const char* what;
    Bytes old_bytes;
    Bytes new_bytes;
    int plain_tails;  // -1: either
    bool tails;
    size_t largest_patch = SIZE_MAX;
    bool sum_limit = false;
    bool both_chunk_modes = false;  // sizes below 65536: the flag stream holds only chunk modes
  };
  std::vector<Case> cases;
  {  // a constant record inserted after every 64 bytes: plain tails
    Bytes old_bytes = RandomBytes(&rng, 64 * 500);
    Bytes new_bytes;
    for (size_t i = 0; i < old_bytes.size(); i += 64) {
      new_bytes.insert(new_bytes.end(), old_bytes.begin() + i, old_bytes.begin() + i + 64);
      for (const char* c = "ABCD"; *c; ++c) new_bytes.push_back(static_cast<uint8_t>(*c));
    }
    cases.push_back({"inserted records", old_bytes, new_bytes, 1, true});
  }
  {  // every 32nd byte counts one up: added tails
    Bytes old_bytes = RandomBytes(&rng, 32 * 1000);
    Bytes new_bytes = old_bytes;
    for (size_t i = 31; i < new_bytes.size(); i += 32) ++new_bytes[i];
    cases.push_back({"counters", old_bytes, new_bytes, 0, true});
  }
  {  // a shifted table, then inserted random bytes: added and plain chunks
    Bytes old_bytes = RandomBytes(&rng, 30000);
    Bytes new_bytes = old_bytes;
    for (size_t i = 5000; i < 15000; i += 4) new_bytes[i] = static_cast<uint8_t>(new_bytes[i] + 9);
    Bytes inserted = RandomBytes(&rng, 3000);
    new_bytes.insert(new_bytes.begin() + 20000, inserted.begin(), inserted.end());
    cases.push_back({"table and insertion", old_bytes, new_bytes, -1, false, SIZE_MAX, false, true});
  }
  {  // new blocks that repeat, once with a short period: copies from the output
    Bytes old_bytes = RandomBytes(&rng, 3000);
    Bytes block = RandomBytes(&rng, 5000);
    Bytes period = RandomBytes(&rng, 100);
    Bytes new_bytes = old_bytes;
    for (int i = 0; i < 4; ++i) new_bytes.insert(new_bytes.end(), block.begin(), block.end());
    for (int i = 0; i < 300; ++i) new_bytes.insert(new_bytes.end(), period.begin(), period.end());
    cases.push_back({"repeated blocks", old_bytes, new_bytes, -1, false, 5000 + 100 + 200});
  }
  {  // a repeat further back than the larger file is long: the sum limit
    Bytes old_bytes = RandomBytes(&rng, 60000);
    Bytes unique = RandomBytes(&rng, 6000);
    Bytes block = RandomBytes(&rng, 20000);
    Bytes new_bytes(old_bytes.begin(), old_bytes.begin() + 10);
    new_bytes.insert(new_bytes.end(), unique.begin(), unique.end());
    for (int i = 0; i < 2; ++i) new_bytes.insert(new_bytes.end(), block.begin(), block.end());
    cases.push_back({"far repeat", old_bytes, new_bytes, -1, false, 27000, true});
  }
  {  // over 16 MiB, one long unchanged stretch: four-byte numbers
    Bytes old_bytes = RandomBytes(&rng, (17 << 20) + 12345);
    Bytes new_bytes = old_bytes;
    new_bytes.insert(new_bytes.begin() + 100000, 77, 'x');
    new_bytes[new_bytes.size() - 5000] ^= 1;
    cases.push_back({"large file", old_bytes, new_bytes, -1, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("OLD.BIN", Text(c.old_bytes));
    dir_.Write("NEW.BIN", Text(c.new_bytes));
    Make({"-o", "P.PAT", "OLD.BIN", "NEW.BIN"});
    EXPECT_LE(dir_.Read("P.PAT").size(), c.largest_patch);
    std::vector<StoredStepView> steps = StepsOf(dir_.Read("P.PAT"));
    ASSERT_EQ(steps.size(), 1u);
    const StepRecord& record = steps[0].record;
    if (c.plain_tails >= 0) {
      EXPECT_EQ((record.flags & kStepPlainTails) != 0, c.plain_tails == 1);
    }
    if (c.tails) {
      EXPECT_GT(record.stream_length[kDiffStream], 0u);
    }
    EXPECT_EQ((record.flags & kStepSumLimit) != 0, c.sum_limit);
    if (c.both_chunk_modes) {
      // An added chunk (0) comes before the last plain one (1).
      std::string flags = FirstStepStream(dir_.Read("P.PAT"), kFlagStream);
      std::string bits;
      for (char byte : flags) {
        for (int i = 0; i < 8; ++i) bits.push_back(((byte >> i) & 1) ? '1' : '0');
      }
      size_t last_plain = bits.rfind('1');
      ASSERT_NE(last_plain, std::string::npos);
      EXPECT_LT(bits.find('0'), last_plain) << bits;
    }
    dir_.Write("T.BIN", Text(c.old_bytes));
    ASSERT_TRUE(Apply("P.PAT", "T.BIN"));
    EXPECT_TRUE(ReadBytes("T.BIN") == c.new_bytes);
  }
}

// The real programs end to end: a patch file and a self-applying program,
// applied by trelvan as a user runs it (a key typed after the info text).
TEST_F(MakerRoundTripTest, RealApplierAppliesPatchesAndSelfApplyingPrograms) {
  std::mt19937_64 rng(9);
  Bytes old_bytes = RandomContent(&rng, 100000);
  Bytes new_bytes = EditContent(&rng, old_bytes);
  dir_.Write("OLD.BIN", Text(old_bytes));
  dir_.Write("NEW.BIN", Text(new_bytes));
  dir_.Write("INFO.TXT", "Gr\xC3\xB6\xC3\x9F" "e \xC2\xBD \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\nSecond line\n");
  Make({"--info", "INFO.TXT", "-o", "P.PAT", "OLD.BIN", "NEW.BIN"});
  // The trelvan beside trelvan-make is the one appended to.
  Make({"--self", "--info", "INFO.TXT", "-o", "P.EXE", "OLD.BIN", "NEW.BIN"});
  EXPECT_NE(std::filesystem::status(dir_.Host("P.EXE")).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::none);
  struct Case {
    const char* what;
    std::string program;
    std::string argument0;
    std::vector<std::string> arguments;
    std::string target;
  };
  const Case cases[] = {
      {"patch file", TRELVAN_BINARY, "", {"P.PAT", "T1.BIN"}, "T1.BIN"},
      {"self-applying program", dir_.Host("P.EXE"), "./P.EXE", {"T2.BIN"}, "T2.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write(c.target, Text(old_bytes));
    ProgramRun run;
    run.program = c.program;
    run.argument0 = c.argument0;
    run.arguments = c.arguments;
    run.working_directory = dir_.Host();
    run.environment = {{"TMP", "TMP"}};
    run.keystrokes = {kPassKeyWait};
    RunResult result = RunUnderTerminal(run);
    EXPECT_EQ(result.exit_code, 0) << result.console << result.standard_output;
    EXPECT_NE(result.console.find("Gr\xC3\xB6\xC3\x9F" "e \xC2\xBD \xE2\x96\x91\xE2\x96\x92\xE2\x96\x93\r\nSecond line\r\n"),
              std::string::npos) << result.console;
    EXPECT_TRUE(ReadBytes(c.target) == new_bytes);
  }
}

TEST_F(MakerRoundTripTest, RealApplierUpdatesATree) {
  std::mt19937_64 rng(10);
  Tree old_tree = {{"APP.EXE", RandomContent(&rng, 60000)},
                   {"DATA/LEVEL1.DAT", RandomContent(&rng, 20000)},
                   {"DATA/SAME.DAT", RandomContent(&rng, 5000)}};
  Tree new_tree = old_tree;
  new_tree["APP.EXE"] = EditContent(&rng, old_tree["APP.EXE"]);
  new_tree["DATA/LEVEL1.DAT"] = EditContent(&rng, old_tree["DATA/LEVEL1.DAT"]);
  new_tree["DATA/NEW/LEVEL2.DAT"] = RandomContent(&rng, 7000);
  WriteTree("OLD", old_tree);
  WriteTree("NEW", new_tree);
  WriteTree("WORK", old_tree);
  Make({"--tree", "--backup", "SAVED", "-o", "P.PAT", "OLD", "NEW"});
  ProgramRun run;
  run.arguments = {"P.PAT", "WORK"};
  run.working_directory = dir_.Host();
  run.environment = {{"TMP", "TMP"}};
  run.keystrokes = {kPassKeyWait};
  RunResult result = RunUnderTerminal(run);
  EXPECT_EQ(result.exit_code, 0) << result.console << result.standard_output;
  for (const auto& [name, bytes] : new_tree) EXPECT_TRUE(ReadBytes("WORK/" + name) == bytes) << name;
  EXPECT_EQ(FilesUnder(dir_, "WORK/SAVED"), (std::vector<std::string>{"APP.EXE", "DATA/LEVEL1.DAT"}));
  EXPECT_TRUE(ReadBytes("WORK/SAVED/APP.EXE") == old_tree["APP.EXE"]);
}

// The entries of a tree container: member name to entry kind.
std::map<std::string, uint8_t> TreeEntryKinds(const std::string& container) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(container.data());
  size_t at = container.size() - LoadU32(bytes + container.size() - kTrailerSize);
  at += kPatchHeaderSize + LoadU16(bytes + at + kHeaderInfoLengthOffset);
  at += 1 + bytes[at];
  std::map<std::string, uint8_t> kinds;
  while (at < container.size() && bytes[at] != kEndMarker) {
    uint8_t kind = bytes[at++];
    EntryHeader header;
    if (kind == kPatchedFileEntry) {
      DecodeEntryHeader(bytes + at, &header);
      at += kEntryHeaderSize;
    }
    std::string member = container.substr(at + 1, bytes[at]);
    kinds[member] = kind;
    at += 1 + bytes[at];
    if (kind == kEmbeddedFileEntry) {
      at += kEmbeddedHeaderSize + LoadU32(bytes + at);
      continue;
    }
    for (int s = 0; s < header.step_count; ++s) {
      at += 1 + bytes[at];
      StepRecord record;
      DecodeStepRecord(bytes + at, &record);
      at += kStepRecordSize;
      for (uint32_t length : record.stream_length) at += length;
    }
  }
  return kinds;
}

// A file that any older tree holds is a patched entry, even where no delta
// helps, so that the user's copy is proved and kept as a backup; only files
// new to every older tree are embedded. Every older tree still applies,
// also one that lacks a file that another holds, and storing a file whole
// as steps costs little more than embedding it.
TEST_F(MakerRoundTripTest, OlderFilesAreProvedAndBackedUpEvenWhereNoDeltaHelps) {
  std::mt19937_64 rng(12);
  Bytes shared = RandomContent(&rng, 3000);
  std::vector<Tree> trees = {
      {{"SMALL.CFG", BytesOf("colour=1")},
       {"APP.EXE", RandomBytes(&rng, 20000)},
       {"SOME.DAT", RandomBytes(&rng, 9000)},
       {"SHARED.DAT", shared}},
      {{"SMALL.CFG", BytesOf("mode=42")},
       {"APP.EXE", RandomBytes(&rng, 70000)},
       {"SHARED.DAT", shared}},
      {{"SMALL.CFG", BytesOf("x")},
       {"APP.EXE", RandomBytes(&rng, 300)},
       {"SHARED.DAT", shared},
       {"SUB/LATE.DAT", BytesOf("added in the third tree")}},
  };
  Tree newest = {{"SMALL.CFG", BytesOf("colour=2 mode=7")},
                 {"APP.EXE", RandomBytes(&rng, 30000)},
                 {"SOME.DAT", RandomBytes(&rng, 8000)},
                 {"SHARED.DAT", shared},
                 {"SUB/LATE.DAT", BytesOf("changed since the third tree")},
                 {"NEW.TXT", BytesOf("new in every tree")}};
  std::vector<std::string> make = {"--tree", "-o", "P.PAT"};
  for (size_t t = 0; t < trees.size(); ++t) {
    WriteTree("T" + std::to_string(t), trees[t]);
    make.push_back("T" + std::to_string(t));
  }
  WriteTree("NEW", newest);
  make.push_back("NEW");
  Make(make);
  std::string container = dir_.Read("P.PAT");
  EXPECT_EQ(TreeEntryKinds(container),
            (std::map<std::string, uint8_t>{{"APP.EXE", kPatchedFileEntry},
                                            {"NEW.TXT", kEmbeddedFileEntry},
                                            {"SMALL.CFG", kPatchedFileEntry},
                                            {"SOME.DAT", kPatchedFileEntry},
                                            {"SUB\\LATE.DAT", kPatchedFileEntry}}));
  // Per patched file at most a header, a record, a name and a few numbers
  // per step more than the file's bytes.
  size_t stored = 0;
  for (const auto& [name, bytes] : newest) stored += name == "SHARED.DAT" ? 0 : bytes.size();
  EXPECT_LE(container.size(), stored + 4 * (kEntryHeaderSize + 3 * (kStepRecordSize + 16)) + 300);
  for (size_t t = 0; t < trees.size(); ++t) {
    SCOPED_TRACE(testing::Message() << "from tree " << t);
    std::string work = "W" + std::to_string(t);
    WriteTree(work, trees[t]);
    ProgramRun run;
    run.arguments = {"P.PAT", work};
    run.working_directory = dir_.Host();
    run.environment = {{"TMP", "TMP"}};
    run.keystrokes = {kPassKeyWait};
    RunResult result = RunUnderTerminal(run);
    EXPECT_EQ(result.exit_code, 0) << result.console << result.standard_output;
    for (const auto& [name, bytes] : newest) EXPECT_TRUE(ReadBytes(work + "/" + name) == bytes) << name;
    std::vector<std::string> replaced;
    for (const auto& [name, bytes] : trees[t]) {
      if (bytes == newest[name]) continue;
      replaced.push_back(name);
      EXPECT_TRUE(ReadBytes(work + "/BACKUP/" + name) == bytes) << name;
    }
    EXPECT_EQ(FilesUnder(dir_, work + "/BACKUP"), replaced);
  }
  // A user whose copy is none of the older versions is refused, and keeps it.
  WriteTree("MINE", trees[0]);
  dir_.Write("MINE/SMALL.CFG", "colour=3");
  ProgramRun run;
  run.arguments = {"P.PAT", "MINE"};
  run.working_directory = dir_.Host();
  run.environment = {{"TMP", "TMP"}};
  run.keystrokes = {kPassKeyWait, kPassKeyWait};
  RunResult result = RunUnderTerminal(run);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(dir_.Read("MINE/SMALL.CFG"), "colour=3");
  EXPECT_FALSE(dir_.Exists("MINE/BACKUP"));
}

// When an older tree that lacks a file holds nothing the patch leaves alone,
// the file is stored whole, so that tree's users can still apply the patch.
TEST_F(MakerRoundTripTest, FileLackingFromATreeWithNothingUnchangedIsStoredWhole) {
  std::vector<Tree> trees = {{{"A.DAT", BytesOf("a, first")}, {"B.DAT", BytesOf("b, first")}},
                             {{"A.DAT", BytesOf("a, second")}}};
  Tree newest = {{"A.DAT", BytesOf("a, third")}, {"B.DAT", BytesOf("b, third")}};
  WriteTree("T0", trees[0]);
  WriteTree("T1", trees[1]);
  WriteTree("NEW", newest);
  Make({"--tree", "-o", "P.PAT", "T0", "T1", "NEW"});
  EXPECT_EQ(TreeEntryKinds(dir_.Read("P.PAT")),
            (std::map<std::string, uint8_t>{{"A.DAT", kPatchedFileEntry},
                                            {"B.DAT", kEmbeddedFileEntry}}));
  for (size_t t = 0; t < trees.size(); ++t) {
    std::string work = "W" + std::to_string(t);
    WriteTree(work, trees[t]);
    ASSERT_TRUE(Apply("P.PAT", work));
    for (const auto& [name, bytes] : newest) EXPECT_TRUE(ReadBytes(work + "/" + name) == bytes) << name;
  }
}

}  // namespace
}  // namespace trelvan
