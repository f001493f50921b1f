#include "install/apply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "container/entry.h"
#include "delta/checksum.h"
#include "delta/staging.h"
#include "install/checked_results.h"
#include "testing/container_writer.h"
#include "testing/file_checks.h"
#include "testing/full_disk.h"
#include "testing/in_process.h"
#include "testing/run_scenario.h"
#include "testing/scratch_directory.h"
#include "testing/step_encoder.h"

namespace trelvan {
namespace {

// 2002-03-04 05:06:08 as a DOS date and time.
constexpr uint16_t kFileDate = (22 << 9) | (3 << 5) | 4;
constexpr uint16_t kFileTime = (5 << 11) | (6 << 5) | 4;
constexpr char kStampText[] = "2002-03-04 05:06:08";

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A step that turns source into source's first `kept` bytes followed by
// `added`: a copy run from the source, then a literal run. Run on any other
// source it gives another result. All files here stay below 256 bytes, so
// the control numbers are one byte wide whatever size a step expects.
StepLayout MakeStep(const std::string& source, size_t kept, const std::string& added,
                    const std::string& name = "") {
  std::vector<StepOperation> operations;
  if (kept > 0) operations.push_back(Copy(0, static_cast<int32_t>(kept)));
  if (!added.empty()) operations.push_back(Literal(ToBytes(added)));
  StepParameters parameters;
  parameters.output_size_limit = 255;
  return StepFromEncoded(EncodeStep(parameters, operations), source, name);
}

// The output of MakeStep(source, kept, added).
std::string Stepped(const std::string& source, size_t kept, const std::string& added) {
  return source.substr(0, kept) + added;
}

EntryLayout Entry(const std::string& member, const std::string& newest,
                  std::vector<StepLayout> steps) {
  EntryLayout entry = PatchedEntry(member, std::move(steps));
  entry.header.new_size = static_cast<uint32_t>(newest.size());
  entry.header.new_crc = ChecksumOf(newest);
  entry.header.file_date = kFileDate;
  entry.header.file_time = kFileTime;
  return entry;
}

// Versions 1 to 6 of FILE.DAT, each step keeping part of the previous one.
struct Chain {
  std::vector<std::string> versions;  // versions[i] is version i + 1
  std::vector<StepLayout> steps;
};

Chain FiveSteps() {
  Chain chain;
  chain.versions.push_back("version one: " + std::string(60, 'a'));
  for (int i = 1; i <= 5; ++i) {
    const std::string& source = chain.versions.back();
    const size_t kept = source.size() - 10;
    const std::string added = "step " + std::to_string(i) + std::string(static_cast<size_t>(i), '!') + "+++";
    chain.steps.push_back(MakeStep(source, kept, added));
    chain.versions.push_back(Stepped(source, kept, added));
  }
  return chain;
}

class ApplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.Host("TMP"));
    std::filesystem::create_directories(dir_.Host("SRC"));
    g_temp_directory = dir_.Dos("TMP") + "\\";
    g_settings = RunSettings();
    g_settings.patch_name = dir_.Dos("PATCH.RTP");
    g_settings.source_path = g_settings.destination_path = dir_.Dos("SRC");
  }
  void TearDown() override {
    CloseFile(&g_container.patch_file);
    LimitResultsKeptBeside(-1);
    KeepCheckedResults(false);
    DiscardCheckedResults();
  }

  void UseContainer(std::vector<EntryLayout> entries, bool tree_mode = true) {
    ContainerLayout layout;
    layout.kind = tree_mode ? kTreeModeKind : 1;
    layout.backup_directory = "BACKUP";
    layout.entries = std::move(entries);
    WriteContainer(dir_.Host("PATCH.RTP"), layout);
    const InProcessOutcome opened = RunInProcess(ReadPatchContainer);
    ASSERT_FALSE(opened.exited) << opened.console;
  }

  InProcessOutcome Pass(bool check_only, bool quiet, bool* result) {
    return RunInProcess([=] { *result = ApplyEntries(check_only, quiet); });
  }

  // Runs a pass that must return; its result.
  bool PassResult(bool check_only, bool quiet) {
    bool result = false;
    const InProcessOutcome outcome = Pass(check_only, quiet, &result);
    EXPECT_FALSE(outcome.exited) << outcome.console;
    output_ = outcome.standard_output;
    return result;
  }

  std::vector<std::string> TempFiles() const { return FilesUnder(dir_, "TMP"); }

  // The contents of every file in the temp directory, sorted.
  std::vector<std::string> TempContents() const {
    std::vector<std::string> contents;
    for (const std::string& name : TempFiles()) contents.push_back(dir_.Read("TMP/" + name));
    std::sort(contents.begin(), contents.end());
    return contents;
  }

  static std::string Line(int message) { return FormatMessage(MessageTemplate(message)); }

  ScratchDirectory dir_;
  std::string output_;  // standard output of the last PassResult
};

// The user has version 3 of 5 steps: steps 1 and 2 only probe, 3 to 5 run,
// the check changes nothing and the apply pass installs version 6 with a
// backup of version 3; no temporary file is left by either.
TEST_F(ApplyTest, ChainStartsAtTheStepThatMatches) {
  const Chain chain = FiveSteps();
  dir_.Write("SRC/FILE.DAT", chain.versions[2]);
  UseContainer({Entry("FILE.DAT", chain.versions[5], chain.steps)});

  EXPECT_TRUE(PassResult(true, false));
  EXPECT_EQ(output_, "Checking patchinfo for file \"FILE.DAT\".\r\n");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  EXPECT_EQ(FilesUnder(dir_, "SRC"), std::vector<std::string>{"FILE.DAT"});
  EXPECT_EQ(dir_.Read("SRC/FILE.DAT"), chain.versions[2]);

  EXPECT_TRUE(PassResult(false, false));
  EXPECT_EQ(output_, "Patching file \"FILE.DAT\".\r\n");
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  EXPECT_EQ(dir_.Read("SRC/FILE.DAT"), chain.versions[5]);
  EXPECT_EQ(ModifiedText(dir_, "SRC/FILE.DAT"), kStampText);
  EXPECT_EQ(dir_.Read("SRC/BACKUP/FILE.DAT"), chain.versions[2]);
}

// A run that stops with a fatal message, while a step of that chain runs
// and when the finished file cannot be installed, takes its temporary files
// with it and leaves the user's old version as it was.
TEST_F(ApplyTest, FatalStopLeavesNoTemporaryFile) {
  const Chain chain = FiveSteps();
  dir_.Write("SRC/FILE.DAT", chain.versions[2]);

  std::vector<StepLayout> broken = chain.steps;
  broken[4].record.stream_length[kControlStream] = 100000;  // runs past the patch
  broken[4].keep_stream_lengths = true;
  UseContainer({Entry("FILE.DAT", chain.versions[5], broken)});
  bool result = false;
  InProcessOutcome outcome = Pass(true, false, &result);
  EXPECT_EQ(outcome.console, FatalLine(kBufferingFailed));
  EXPECT_EQ(TempContents(), std::vector<std::string>{});

  dir_.Write("SRC/BACKUP", "a file where the backup directory belongs");
  UseContainer({Entry("FILE.DAT", chain.versions[5], chain.steps)});
  outcome = Pass(false, false, &result);
  EXPECT_EQ(outcome.console, FatalLine(kBackupAccessDenied));
  EXPECT_EQ(TempContents(), std::vector<std::string>{});
  EXPECT_EQ(FilesUnder(dir_, "SRC"), (std::vector<std::string>{"BACKUP", "FILE.DAT"}));
  EXPECT_EQ(dir_.Read("SRC/FILE.DAT"), chain.versions[2]);
}

// Two steps record the same source: the earlier one starts the chain, and
// the later one then runs on its output (started directly, it would build
// another file and fail verification).
TEST_F(ApplyTest, EarlierOfTwoStepsWithTheSameSourceWins) {
  const std::string source = std::string(150, 's');
  const std::string middle = Stepped(source, 100, "middle");
  StepLayout second = MakeStep(middle, middle.size(), "END");
  second.record.source_size = static_cast<uint32_t>(source.size());
  second.record.source_crc = ChecksumOf(source);
  const std::string newest = Stepped(middle, middle.size(), "END");
  dir_.Write("SRC/FILE.DAT", source);
  UseContainer({Entry("FILE.DAT", newest, {MakeStep(source, 100, "middle"), second})});

  EXPECT_TRUE(PassResult(false, false));
  EXPECT_EQ(dir_.Read("SRC/FILE.DAT"), newest);
}

// Step 2 starts from a file of another name, also where a file of the
// member's name holds bytes of no version. The new version is written under
// the member name, and the renamed file stays.
TEST_F(ApplyTest, StepSourceUnderAnotherNameStartsTheChain) {
  const Chain chain = FiveSteps();
  std::vector<StepLayout> steps(chain.steps.begin(), chain.steps.begin() + 3);
  steps[1].name = "OLDNAME.DAT";
  UseContainer({Entry("NEWNAME.DAT", chain.versions[3], steps)});
  for (const bool member_there : {false, true}) {
    SCOPED_TRACE(member_there ? "a member of no version" : "no member");
    std::filesystem::remove_all(dir_.Host("SRC"));
    dir_.Write("SRC/OLDNAME.DAT", chain.versions[1]);
    if (member_there) dir_.Write("SRC/NEWNAME.DAT", "of no version");

    EXPECT_TRUE(PassResult(true, false));
    EXPECT_TRUE(PassResult(false, false));
    std::vector<std::string> files = {"NEWNAME.DAT", "OLDNAME.DAT"};
    if (member_there) files.insert(files.begin(), "BACKUP/NEWNAME.DAT");
    EXPECT_EQ(FilesUnder(dir_, "SRC"), files);
    EXPECT_EQ(dir_.Read("SRC/NEWNAME.DAT"), chain.versions[3]);
    EXPECT_EQ(dir_.Read("SRC/OLDNAME.DAT"), chain.versions[1]);
    if (member_there) {
      EXPECT_EQ(dir_.Read("SRC/BACKUP/NEWNAME.DAT"), "of no version");
    }
  }
}

// A member that already is the newest version runs no step: it is neither
// backed up nor touched in place, and only copied to another destination
// that lacks it. Without steps that is the only way the entry applies.
TEST_F(ApplyTest, UpToDateMemberInTreeModeRunsNoStep) {
  const Chain chain = FiveSteps();
  dir_.Write("SRC/FILE.DAT", chain.versions[5]);
  std::filesystem::last_write_time(dir_.Host("SRC/FILE.DAT"),
                                   std::filesystem::file_time_type::clock::now() -
                                       std::chrono::hours(50));
  const std::string own_date = ModifiedText(dir_, "SRC/FILE.DAT");
  UseContainer({Entry("FILE.DAT", chain.versions[5], chain.steps),
                Entry("NOSTEPS.DAT", chain.versions[5], {})});
  dir_.Write("SRC/NOSTEPS.DAT", chain.versions[5]);

  EXPECT_TRUE(PassResult(true, true));
  EXPECT_TRUE(PassResult(false, false));
  EXPECT_EQ(FilesUnder(dir_, "SRC"), (std::vector<std::string>{"FILE.DAT", "NOSTEPS.DAT"}));
  EXPECT_EQ(ModifiedText(dir_, "SRC/FILE.DAT"), own_date);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});

  g_settings.destination_path = dir_.Dos("DEST");
  UseContainer({Entry("FILE.DAT", chain.versions[5], chain.steps)});
  EXPECT_TRUE(PassResult(false, false));
  EXPECT_EQ(dir_.Read("DEST/FILE.DAT"), chain.versions[5]);
  EXPECT_EQ(ModifiedText(dir_, "DEST/FILE.DAT"), kStampText);

  dir_.Write("SRC/NOSTEPS.DAT", chain.versions[4]);
  UseContainer({Entry("NOSTEPS.DAT", chain.versions[5], {})});
  EXPECT_FALSE(PassResult(true, false));
}

// Single-file mode has no up-to-date test: the newest version matches no
// step. The progress line names the source path.
TEST_F(ApplyTest, SingleFileWithTheNewestVersionIsNotApplicable) {
  const Chain chain = FiveSteps();
  dir_.Write("OLD.DAT", chain.versions[5]);
  g_settings.source_path = g_settings.destination_path = dir_.Dos("OLD.DAT");
  UseContainer({Entry("", chain.versions[5], chain.steps)}, false);

  EXPECT_FALSE(PassResult(true, false));
  EXPECT_EQ(output_, "Checking patchinfo for file \"" + dir_.Dos("OLD.DAT") + "\".\r\n");
  EXPECT_FALSE(PassResult(false, false));
  EXPECT_EQ(dir_.Read("OLD.DAT"), chain.versions[5]);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});

  dir_.Write("OLD.DAT", chain.versions[0]);
  EXPECT_TRUE(PassResult(false, false));
  EXPECT_EQ(dir_.Read("OLD.DAT"), chain.versions[5]);
  EXPECT_EQ(ModifiedText(dir_, "OLD.DAT"), kStampText);
  EXPECT_EQ(FilesUnder(dir_), (std::vector<std::string>{"OLD.DAT", "PATCH.RTP"}));
}

// A check whose results are dropped proves a large old file while it
// decodes it, on other threads, and looks for no starting step before: the
// answers are those of proving first. A file of the old version's size that
// is not that version is not applicable, and what its decoding wrote is
// dropped unseen; the version itself is checked, then patched.
TEST_F(ApplyTest, CheckAloneProvesALargeFileWhileItDecodesIt) {
  constexpr int32_t kSize = (11 << 20) + 5;
  std::string old_version(kSize, '\0');
  for (size_t i = 0; i < old_version.size(); ++i) {
    old_version[i] = static_cast<char>(i * 13 + i / 977);
  }
  const std::string new_version = old_version.substr(0, kSize - 10) + "new ending";
  std::string other = old_version;
  other[kSize / 3] ^= 1;
  StepParameters parameters;
  parameters.output_size_limit = OutputSizeLimit(kSize, kSize, false);
  const StepLayout step = StepFromEncoded(
      EncodeStep(parameters, {Copy(0, kSize - 10), Literal(ToBytes("new ending"))}), old_version);
  dir_.Write("OLD.DAT", old_version);
  g_settings.source_path = g_settings.destination_path = dir_.Dos("OLD.DAT");
  UseContainer({Entry("", new_version, {step})}, false);
  const struct {
    const char* what;
    const std::string& file;
    bool applicable;
  } cases[] = {{"the old version", old_version, true}, {"another file of its size", other, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("OLD.DAT", c.file);
    EXPECT_EQ(PassResult(true, false), c.applicable);
    EXPECT_EQ(output_, "Checking patchinfo for file \"" + dir_.Dos("OLD.DAT") + "\".\r\n");
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    EXPECT_TRUE(dir_.Read("OLD.DAT") == c.file);
  }
  dir_.Write("OLD.DAT", old_version);
  EXPECT_TRUE(PassResult(false, false));
  EXPECT_TRUE(dir_.Read("OLD.DAT") == new_version);
}

// The new version of a program must still run: it takes the permissions of
// the file it was made from (an executable stays executable), but is never
// read-only, as a new file never is. Only the owner may ever write it: its
// steps pass through the shared temp directory.
TEST_F(ApplyTest, NewVersionKeepsThePermissionsOfItsSource) {
  const Chain chain = FiveSteps();
  struct PermissionCase {
    const char* what;
    bool tree_mode;
    const char* destination;  // tree mode
    int source_version;       // 5: already the newest
    mode_t source_mode;
    mode_t new_mode;
  } cases[] = {
      {"tree in place", true, "SRC", 0, 0750, 0750},
      {"tree elsewhere", true, "DEST", 0, 0751, 0751},
      {"up to date, copied elsewhere", true, "DEST", 5, 0705, 0705},
      {"single file", false, nullptr, 0, 0755, 0755},
      {"read-only source", true, "SRC", 0, 0555, 0755},
      {"source anyone may write", true, "SRC", 0, 0777, 0755},
  };
  for (const PermissionCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.Host("SRC"));
    std::filesystem::remove_all(dir_.Host("DEST"));
    dir_.Write("SRC/FILE.DAT", chain.versions[c.source_version]);
    ASSERT_EQ(chmod(dir_.Host("SRC/FILE.DAT").c_str(), c.source_mode), 0);
    std::string target = "SRC/FILE.DAT";
    if (c.tree_mode) {
      g_settings.source_path = dir_.Dos("SRC");
      g_settings.destination_path = dir_.Dos(c.destination);
      target = std::string(c.destination) + "/FILE.DAT";
    } else {
      g_settings.source_path = g_settings.destination_path = dir_.Dos("SRC/FILE.DAT");
    }
    UseContainer({Entry("FILE.DAT", chain.versions[5], chain.steps)}, c.tree_mode);

    EXPECT_TRUE(PassResult(false, false));
    EXPECT_EQ(dir_.Read(target), chain.versions[5]);
    struct stat status;
    ASSERT_EQ(stat(dir_.Host(target).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.new_mode);
  }
}

// A check over a tree with an embedded file and a patched file makes and
// changes nothing, yet reads every entry; the apply pass then writes both.
TEST_F(ApplyTest, CheckLeavesNoFileBehind) {
  const Chain chain = FiveSteps();
  dir_.Write("SRC/FILE.DAT", chain.versions[0]);
  EntryLayout readme = EmbeddedEntry("DOC\\README.TXT", "read me");
  readme.embedded.file_date = kFileDate;
  readme.embedded.file_time = kFileTime;
  UseContainer({readme, Entry("FILE.DAT", chain.versions[5], chain.steps)});
  const std::vector<std::string> before = FilesUnder(dir_);

  EXPECT_TRUE(PassResult(true, false));
  EXPECT_EQ(output_, "Skipping embedded file \"DOC\\README.TXT\".\r\n"
                     "Checking patchinfo for file \"FILE.DAT\".\r\n");
  EXPECT_EQ(FilesUnder(dir_), before);
  EXPECT_FALSE(dir_.Exists("SRC/DOC"));
  EXPECT_EQ(dir_.Read("SRC/FILE.DAT"), chain.versions[0]);

  EXPECT_TRUE(PassResult(false, false));
  EXPECT_EQ(output_, "Writing embedded file \"DOC\\README.TXT\".\r\n"
                     "Patching file \"FILE.DAT\".\r\n");
  EXPECT_EQ(dir_.Read("SRC/DOC/README.TXT"), "read me");
  EXPECT_EQ(dir_.Read("SRC/FILE.DAT"), chain.versions[5]);
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// Damages the literal bytes of FiveSteps' last step in the patch file.
void DamageLastStep(const ScratchDirectory& dir, const std::vector<std::string>&) {
  const size_t literal = dir.Read("PATCH.RTP").find("step 5!!!!!+++");
  ASSERT_NE(literal, std::string::npos);
  std::fstream file(dir.Host("PATCH.RTP"), std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(literal));
  file.put('S');
}

// A check that an apply pass follows keeps its verified result, and the
// apply pass installs it without building it again, but only while the
// source the chain starts from and the kept file are as they were: a source
// changed in between is proven and built from anew, as is a kept file that
// was touched. The result is kept beside its target with no name at all,
// also where the target's directory is still to be made; past the bound on
// results held open, in the temp directory under a name of its own. The
// temp directory is empty afterwards in every case.
TEST_F(ApplyTest, ApplyPassInstallsWhatTheCheckKeptWhileNothingChanged) {
  const Chain chain = FiveSteps();
  struct Case {
    const char* what;
    const char* destination;  // DEST is missing before the apply pass
    bool held_open;  // false: the bound on results held open is 0
    void (*between)(const ScratchDirectory& dir, const std::vector<std::string>& kept);
    bool applies;
    std::string installed;
  } cases[] = {
      // The last step's literal bytes, damaged in place: built again, the
      // result would fail its verification.
      {"nothing changed, the patch's last step damaged", "SRC", true, DamageLastStep, true,
       chain.versions[5]},
      {"target's directory still to be made, the patch's last step damaged", "DEST", true,
       DamageLastStep, true, chain.versions[5]},
      {"kept in the temp directory, the patch's last step damaged", "DEST", false,
       DamageLastStep, true, chain.versions[5]},
      {"source replaced by a version no step knows", "SRC", true,
       [](const ScratchDirectory& dir, const std::vector<std::string>&) {
         dir.Write("SRC/FILE.DAT", "a file no step was made for");
       },
       false, "a file no step was made for"},
      {"kept result touched", "DEST", false,
       [](const ScratchDirectory& dir, const std::vector<std::string>& kept) {
         ASSERT_EQ(kept.size(), 1u);
         dir.Write("TMP/" + kept[0], "x");
       },
       true, chain.versions[5]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("SRC/FILE.DAT", chain.versions[2]);
    std::filesystem::remove_all(dir_.Host("SRC/BACKUP"));
    std::filesystem::remove_all(dir_.Host("DEST"));
    g_settings.destination_path = dir_.Dos(c.destination);
    UseContainer({Entry("FILE.DAT", chain.versions[5], chain.steps)});
    KeepCheckedResults(true);
    LimitResultsKeptBeside(c.held_open ? -1 : 0);
    EXPECT_TRUE(PassResult(true, false));
    const std::vector<std::string> kept = TempFiles();
    EXPECT_EQ(kept.size(), c.held_open ? 0u : 1u);
    if (!c.held_open && kept.size() == 1) {
      EXPECT_EQ(dir_.Read("TMP/" + kept[0]), chain.versions[5]);
    }
    c.between(dir_, kept);

    EXPECT_EQ(PassResult(false, false), c.applies);
    const std::string target = std::string(c.destination) + "/FILE.DAT";
    EXPECT_EQ(dir_.Read(c.applies ? target : "SRC/FILE.DAT"), c.installed);
    EXPECT_EQ(TempFiles(), std::vector<std::string>{});
    EXPECT_EQ(FilesUnder(dir_, "SRC"),
              (c.applies && std::string(c.destination) == "SRC"
                   ? std::vector<std::string>{"BACKUP/FILE.DAT", "FILE.DAT"}
                                   : std::vector<std::string>{"FILE.DAT"}));
    CloseFile(&g_container.patch_file);
  }
}

// Each pass starts again from the first entry, so checks in a row agree; the
// silent probe says nothing on either channel.
TEST_F(ApplyTest, ChecksInARowGiveTheSameAnswer) {
  const Chain chain = FiveSteps();
  dir_.Write("SRC/FILE.DAT", chain.versions[3]);
  UseContainer({EmbeddedEntry("A.TXT", "a"), Entry("FILE.DAT", chain.versions[5], chain.steps)});

  for (bool quiet : {true, false, true}) {
    EXPECT_TRUE(PassResult(true, quiet));
    EXPECT_EQ(output_.empty(), quiet);
  }
  bool result = true;
  const InProcessOutcome probe = Pass(true, true, &result);
  EXPECT_TRUE(result);
  EXPECT_EQ(probe.console, "");
  EXPECT_EQ(probe.standard_output, "");

  dir_.Write("SRC/FILE.DAT", "some other file");
  EXPECT_FALSE(PassResult(true, true));
  EXPECT_FALSE(PassResult(true, true));
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
}

// A finished file that fails verification: the probe answers no and leaves
// no temporary file; every other pass stops with message 12 and the user's
// file as it was.
TEST_F(ApplyTest, FinishedFileThatFailsVerification) {
  const Chain chain = FiveSteps();
  dir_.Write("SRC/FILE.DAT", chain.versions[0]);
  EntryLayout entry = Entry("FILE.DAT", chain.versions[5], chain.steps);
  entry.header.new_crc ^= 1;
  UseContainer({entry});

  EXPECT_FALSE(PassResult(true, true));
  EXPECT_EQ(TempFiles(), std::vector<std::string>{});
  for (bool check_only : {true, false}) {
    bool result = false;
    const InProcessOutcome outcome = Pass(check_only, false, &result);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.console, FatalLine(kChecksumMismatch));
  }
  EXPECT_EQ(FilesUnder(dir_, "SRC"), std::vector<std::string>{"FILE.DAT"});
  EXPECT_EQ(dir_.Read("SRC/FILE.DAT"), chain.versions[0]);
}

// A source path that cannot be joined with a member name within 255
// characters is never cut: the probe takes it as not applicable, the checks
// that talk to the user stop with the "path too long" message.
TEST_F(ApplyTest, PathTooLongIsNeverCut) {
  const Chain chain = FiveSteps();
  UseContainer({Entry("FILE.DAT", chain.versions[5], chain.steps)});
  g_settings.source_path = dir_.Dos("SRC") + "\\" + std::string(250 - dir_.Dos("SRC").size(), 'D');

  EXPECT_FALSE(PassResult(true, true));
  bool result = false;
  EXPECT_EQ(Pass(true, false, &result).console, FatalLine(kPathTooLong));
}

}  // namespace
}  // namespace trelvan
