/*
 * Tests ReadNextEntry on containers built by BuildContainer, whose labelled fields give the exact
 * file positions each read must reach (FieldEnd). Each test first opens the frame through
 * ReadPatchContainer. It then steps one entry at a time with NextEntry and checks g_entry and the
 * file position, or walks all entries with WalkEntries until the end marker or a fatal message.
 * The cases cover tree and single-file containers, full and overfull step tables, long names, the
 * refusal each bad name or kind earns, and patch files or containers that end inside an entry.
 */
#include "container/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/messages.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "delta/block_io.h"
#include "testing/container_writer.h"
#include "testing/in_process.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

using namespace std::string_literals;

// The console line for fatal message index, formatted with the patch name as g_settings holds it
// at the time of the call.
std::string Fatal(int index) { return FormatMessage(MessageTemplate(index)) + "\r\n"; }

// field.end counts from the container's start, so container_offset is added to get a file
// position. A label not found is reported as a test failure, and 0 is returned.
size_t FieldEnd(const ContainerImage& image, const std::string& label) {
  for (const ContainerField& field : image.fields) {
    if (field.label == label) return image.container_offset + field.end;
  }
  ADD_FAILURE() << "no field " << label;
  return 0;
}

// The record values are derived from source_size so each step differs: source_crc is the same base
// plus the size, so steps of 100 and 200 carry different CRCs, and the other fields are fixed to
// values the tests check.
StepLayout Step(const std::string& name, uint32_t source_size, std::array<std::string, 5> streams) {
  StepLayout step{.name = name, .streams = streams};
  step.record.source_crc = 0xC0FFEE00u + source_size;
  step.record.source_size = source_size;
  step.record.tail_interval = 0x1234;
  step.record.flags = 3;
  step.record.chunk_size = 9;
  return step;
}

class EntryTest : public testing::Test {
 protected:
  // Fixed source and destination paths make the single-file member name and every joined target
  // path predictable.
  void SetUp() override {
    g_settings = RunSettings();
    g_settings.patch_name = dir_.Dos("PATCH.RTP");
    g_settings.source_path = "C:\\OLD";
    g_settings.destination_path = "C:\\NEW";
  }
  // Both Open and the cut tests leave g_container.patch_file open; closing it here keeps one test
  // from reading another's file.
  void TearDown() override { CloseFile(&g_container.patch_file); }

  // Writes the container and opens it; the test stops when it is refused.
  ContainerImage Open(const ContainerLayout& layout) {
    ContainerImage image = BuildContainer(layout);
    dir_.Write("PATCH.RTP", image.bytes);
    InProcessOutcome outcome = RunInProcess(ReadPatchContainer);
    EXPECT_FALSE(outcome.exited) << outcome.console;
    return image;
  }

  // Reads entries until the end marker, passing over embedded data, or
  // until the run ends.
  InProcessOutcome WalkEntries() {
    // A single-file container holds one entry and has no kind byte, so the walk stops after the
    // first entry outside tree mode.
    return RunInProcess([] {
      for (;;) {
        uint8_t kind = ReadNextEntry();
        if (kind == kEndMarker || !g_container.tree_mode) return;
        if (kind == kEmbeddedFileEntry) {
          uint8_t header[kEmbeddedHeaderSize];
          // The walk passes over embedded data by taking the header's first four bytes as the data
          // length and seeking forward that far from the header's end.
          ReadBlock(&g_container.patch_file, header, kEmbeddedHeaderSize);
          SeekFile(&g_container.patch_file,
                   FilePosition(g_container.patch_file) + LoadU32(header));
        }
      }
    });
  }

  uint8_t NextEntry() {
    // 0xEE is no kind ReadNextEntry returns, so a call that ended before assigning cannot look
    // like a real kind.
    uint8_t kind = 0xEE;
    InProcessOutcome outcome = RunInProcess([&] { kind = ReadNextEntry(); });
    EXPECT_FALSE(outcome.exited) << outcome.console;
    return kind;
  }

  int64_t Position() { return FilePosition(g_container.patch_file); }

  ScratchDirectory dir_;
};

// The four entries are: a patched file with two steps and skip ranges, an embedded file, a patched
// file without skip ranges, and one with no steps, followed by the end marker. The program bytes
// in front shift every position by the container offset.
TEST_F(EntryTest, WalksATreeContainer) {
  EntryLayout patched = PatchedEntry(
      "SUB\\NEW.DAT", {Step("OLD1.DAT", 100, {"c", "fl", "", "lit", "dd"}), Step("", 200, {})});
  // The 0x8000 bit set beside kEntryHasSkipRanges must not stop the skip ranges from being read.
  patched.header = {.new_crc = 0xABCDEF01, .new_size = 300, .file_time = 0x6000,
                    .file_date = 0x2A21, .flags = kEntryHasSkipRanges | 0x8000};
  patched.skip = {10, 4};
  patched.steps[0].skip = {1, 2};
  patched.steps[1].skip = {3, 4};
  EntryLayout plain = PatchedEntry("PLAIN.DAT", {Step("SUB\\..X", 5, {"s"})});
  ContainerImage image = Open({.backup_directory = "BAK",
                               .entries = {patched, EmbeddedEntry("DOC\\README.TXT", "hello"),
                                           plain, PatchedEntry("NOSTEPS.DAT")},
                               .before = "MZ-program"});

  ASSERT_EQ(NextEntry(), kPatchedFileEntry);
  EXPECT_EQ(g_entry.header.new_crc, 0xABCDEF01u);
  EXPECT_EQ(g_entry.header.new_size, 300u);
  // DosStamp puts the date in the high half and the time in the low half, so 0x2A21 and 0x6000
  // give 0x2A216000.
  EXPECT_EQ(DosStamp(g_entry.header.file_date, g_entry.header.file_time), 0x2A216000u);
  EXPECT_EQ(g_entry.header.step_count, 2);
  EXPECT_EQ(g_entry.skip.start, 10u);
  EXPECT_EQ(g_entry.skip.length, 4u);
  EXPECT_EQ(g_entry.member_name, "SUB\\NEW.DAT");
  EXPECT_EQ(g_entry.target_path, "C:\\NEW\\SUB\\NEW.DAT");
  EXPECT_EQ(g_entry.steps[0].name, "OLD1.DAT");
  EXPECT_EQ(g_entry.steps[0].record.source_size, 100u);
  EXPECT_EQ(g_entry.steps[0].record.source_crc, 0xC0FFEE00u + 100);
  // Stream 3 holds "lit", so its recorded length is 3.
  EXPECT_EQ(g_entry.steps[0].record.stream_length[3], 3u);
  EXPECT_EQ(g_entry.steps[0].record.tail_interval, 0x1234);
  EXPECT_EQ(g_entry.steps[0].record.flags, 3);
  EXPECT_EQ(g_entry.steps[0].record.chunk_size, 9);
  EXPECT_EQ(g_entry.steps[0].skip.start, 1u);
  EXPECT_EQ(g_entry.steps[0].skip.length, 2u);
  // A step's streams start right after its skip range.
  EXPECT_EQ(g_entry.steps[0].stream_position, FieldEnd(image, "entry 1 step 1 skip range"));
  EXPECT_EQ(g_entry.steps[1].name, "SUB\\NEW.DAT");  // empty: the member name
  EXPECT_EQ(g_entry.steps[1].skip.length, 4u);
  EXPECT_EQ(g_entry.steps[1].stream_position, FieldEnd(image, "entry 1 step 2 skip range"));
  // All five streams of step 2 are empty, so the entry ends where stream 4 of step 2 ends, which
  // is also where its skip range ends.
  EXPECT_EQ(Position(), FieldEnd(image, "entry 1 step 2 stream 4"));

  ASSERT_EQ(NextEntry(), kEmbeddedFileEntry);
  EXPECT_EQ(g_entry.member_name, "DOC\\README.TXT");
  EXPECT_EQ(g_entry.embedded_target_path, "C:\\NEW\\DOC\\README.TXT");
  // For an embedded file ReadNextEntry stops after the member name; the header and data are left
  // to the caller, and the next line seeks past them.
  EXPECT_EQ(Position(), FieldEnd(image, "entry 2 member name"));
  SeekFile(&g_container.patch_file, FieldEnd(image, "entry 2 data"));

  // No skip ranges stored: every range is (0, 0), whatever came before.
  ASSERT_EQ(NextEntry(), kPatchedFileEntry);
  EXPECT_EQ(g_entry.target_path, "C:\\NEW\\PLAIN.DAT");
  EXPECT_EQ(g_entry.skip.start, 0u);
  EXPECT_EQ(g_entry.skip.length, 0u);
  // ..X is a level name, not .., so the step name is accepted.
  EXPECT_EQ(g_entry.steps[0].name, "SUB\\..X");
  EXPECT_EQ(g_entry.steps[0].skip.start, 0u);
  EXPECT_EQ(g_entry.steps[0].skip.length, 0u);
  // Without skip ranges, the streams start right after the step record.
  EXPECT_EQ(g_entry.steps[0].stream_position, FieldEnd(image, "entry 3 step 1 record"));

  ASSERT_EQ(NextEntry(), kPatchedFileEntry);
  EXPECT_EQ(g_entry.header.step_count, 0);
  // With no steps, the entry ends at its member name.
  EXPECT_EQ(Position(), FieldEnd(image, "entry 4 member name"));

  ASSERT_EQ(NextEntry(), kEndMarker);
  EXPECT_EQ(Position(), FieldEnd(image, "end marker"));
  // Only the 8-byte trailer follows the end marker.
  EXPECT_EQ(FieldEnd(image, "end marker") + 8, image.bytes.size());
}

// Long member and step names are read as they are, in their case, as long
// as a target path holds them.
TEST_F(EntryTest, LongNamesAreReadAsTheyAre) {
  // 10 + 237 = 247 characters; joined to C:\\NEW with one separator, this gives a 254-character
  // target that is still accepted.
  const std::string longest = "usr\\share\\" + std::string(237, 'n');
  // A step name with forward slashes and lower case is stored exactly as written.
  Open({.entries = {PatchedEntry("usr\\lib\\libGame-2.so.1",
                                 {Step("usr/lib/libGame-1.so.0", 1, {}), Step("", 2, {})}),
                    EmbeddedEntry(longest, "")}});
  ASSERT_EQ(NextEntry(), kPatchedFileEntry);
  EXPECT_EQ(g_entry.member_name, "usr\\lib\\libGame-2.so.1");
  EXPECT_EQ(g_entry.target_path, "C:\\NEW\\usr\\lib\\libGame-2.so.1");
  EXPECT_EQ(g_entry.steps[0].name, "usr/lib/libGame-1.so.0");
  EXPECT_EQ(g_entry.steps[1].name, "usr\\lib\\libGame-2.so.1");
  ASSERT_EQ(NextEntry(), kEmbeddedFileEntry);
  EXPECT_EQ(g_entry.member_name, longest);
}

// Outside tree mode the backup name .. is accepted. The member name is the source path, and the
// target is the destination path itself.
TEST_F(EntryTest, SingleFileEntryHasNoKindByteAndNoNames) {
  EntryLayout entry = PatchedEntry("", {Step("", 7, {"a", "b", "c", "d", "e"}), Step("", 8, {})});
  entry.header.flags = kEntryHasSkipRanges;
  entry.skip = {0, 9};
  ContainerImage image = Open({.kind = 1, .backup_directory = "..", .entries = {entry}});
  ASSERT_EQ(NextEntry(), kPatchedFileEntry);
  EXPECT_EQ(g_entry.member_name, "C:\\OLD");
  EXPECT_EQ(g_entry.target_path, "C:\\NEW");
  EXPECT_EQ(g_entry.skip.length, 9u);
  EXPECT_EQ(g_entry.steps[0].record.source_size, 7u);
  EXPECT_EQ(g_entry.steps[1].record.source_size, 8u);
  EXPECT_EQ(g_entry.steps[1].stream_position, FieldEnd(image, "entry 1 step 2 skip range"));
  // The single entry ends where the trailer begins, 8 bytes before the end of the file.
  EXPECT_EQ(Position(), static_cast<int64_t>(image.bytes.size()) - 8);
}

TEST_F(EntryTest, TwentyStepsFillTheTable) {
  std::vector<StepLayout> steps;
  // Exactly kMaxSteps steps, numbered from 1, fill every row of the table.
  for (uint32_t s = 1; s <= kMaxSteps; ++s) steps.push_back(Step("S" + std::to_string(s), s, {"x"}));
  ContainerImage image = Open({.entries = {PatchedEntry("F.DAT", steps)}});
  ASSERT_EQ(NextEntry(), kPatchedFileEntry);
  EXPECT_EQ(g_entry.steps[kMaxSteps - 1].name, "S20");
  EXPECT_EQ(g_entry.steps[kMaxSteps - 1].record.source_size, 20u);
  EXPECT_EQ(NextEntry(), kEndMarker);
}

// step_count 21 is kept as written. Row 0 is set beforehand so the test shows the count is refused
// before any step is read into the table.
TEST_F(EntryTest, RefusesMoreStepsThanTheTableHoldsBeforeStoringAny) {
  EntryLayout entry = PatchedEntry("F.DAT", {Step("FIRST", 1, {})});
  entry.header.step_count = kMaxSteps + 1;
  entry.keep_step_count = true;
  Open({.entries = {entry}});
  g_entry.steps[0].name = "untouched";
  InProcessOutcome outcome = WalkEntries();
  EXPECT_EQ(outcome.exit_code, kExitError);
  EXPECT_EQ(outcome.console, Fatal(kPatchCorrupted));
  EXPECT_EQ(g_entry.steps[0].name, "untouched");
}

// Each bad entry is walked to its refusal. Case "name rule before the tree rule" shows that the
// host-name check runs before the tree check, so ..\\KVQ1.KEPT gets kNotDosNamesInPatch rather
// than kPatchCorrupted. The Windows cases apply only where that host refuses or shortens such
// names.
TEST_F(EntryTest, RefusesBadEntries) {
  auto patched_with_step_name = [](const std::string& name) {
    return PatchedEntry("F.DAT", {Step(name, 1, {})});
  };
  EntryLayout skip_ranges_cut = PatchedEntry("F.DAT");
  skip_ranges_cut.header.flags = kEntryHasSkipRanges;
  struct Case {
    std::string what;
    std::vector<EntryLayout> entries;
    int message;
  } cases[] = {
      {"kind 3", {RawKindEntry(3)}, kPatchCorrupted},
      {"kind 255 after a good entry", {EmbeddedEntry("A.TXT", "a"), RawKindEntry(255)},
       kPatchCorrupted},
      {"member named as the run's own files", {PatchedEntry("SUB\\KVQ0.SWAP")}, kNotDosNamesInPatch},
      {"name rule before the tree rule", {PatchedEntry("..\\KVQ1.KEPT")}, kNotDosNamesInPatch},
      {"member ..\\", {PatchedEntry("..\\X.DAT")}, kPatchCorrupted},
      {"member ../", {PatchedEntry("../X.DAT")}, kPatchCorrupted},
      {"member rooted", {PatchedEntry("\\X.DAT")}, kPatchCorrupted},
      {"member on a drive", {PatchedEntry("D:X.DAT")}, kPatchCorrupted},
      {"member with a 0 byte", {PatchedEntry("X\0.DAT"s)}, kPatchCorrupted},
      {"step name of the run's own", {patched_with_step_name("kvq2.temp")}, kNotDosNamesInPatch},
      {"step name leaves the tree", {patched_with_step_name("..\\OLD.DAT")}, kPatchCorrupted},
      {"empty step name, bad member", {PatchedEntry("A.DAT\\..", {Step("", 1, {})})},
       kPatchCorrupted},
      {"embedded member of the run's own", {EmbeddedEntry("DIR\\KVQ9.TEMP\\A", "")}, kNotDosNamesInPatch},
#ifdef _WIN32
      {"member Windows cannot hold", {PatchedEntry("WHAT?.DAT")}, kNotDosNamesInPatch},
      {"member Windows would shorten", {PatchedEntry("SUB.\\X.DAT")}, kNotDosNamesInPatch},
      {"step name Windows cannot hold", {patched_with_step_name("OLD:X")}, kNotDosNamesInPatch},
#endif
      {"embedded member rooted", {EmbeddedEntry("/ETC/X", "")}, kPatchCorrupted},
      {"stream past the end", {PatchedEntry("F.DAT", {Step("", 1, {"abc"})})}, kPatchCorrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerLayout layout{.entries = c.entries};
    // The builder would set stream lengths from the stream data, so the length of 1000 is forced
    // after building the layout. This makes the step's streams reach far past the end of the file.
    if (c.what == "stream past the end") {
      layout.entries[0].steps[0].record.stream_length[2] = 1000;
      layout.entries[0].steps[0].keep_stream_lengths = true;
    }
    Open(layout);
    InProcessOutcome outcome = WalkEntries();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_code, kExitError);
    EXPECT_EQ(outcome.console, Fatal(c.message));
    EXPECT_EQ(outcome.standard_output, "");
  }
}

TEST_F(EntryTest, TargetPathLongerThanAPathRefused) {
  // 3 + 240 = 243 characters; with a separator and the 19 of SUB\\DEEPER\\FILE.DAT, the target has
  // 263 characters and is refused as too long.
  g_settings.destination_path = "C:\\" + std::string(240, 'D');
  Open({.entries = {EmbeddedEntry("SUB\\DEEPER\\FILE.DAT", "")}});
  InProcessOutcome outcome = WalkEntries();
  EXPECT_EQ(outcome.exit_code, kExitError);
  EXPECT_EQ(outcome.console, Fatal(kPathTooLong));
}

// Every read of an entry is checked: a patch file that ends inside any field
// of the entries is corrupt. The frame is opened whole; the entries are then
// read from a copy that ends at the cut.
TEST_F(EntryTest, PatchFileEndingInsideAnyFieldIsCorrupt) {
  EntryLayout patched = PatchedEntry(
      "SUB\\NEW.DAT", {Step("OLD.DAT", 1, {"ab", "", "c", "", "d"}), Step("", 2, {"e"})});
  patched.header.flags = kEntryHasSkipRanges;
  // A tree container (whose entries hold an embedded file and then a patched file) and a kind-0
  // single-file container, each cut at every byte of its entries.
  const ContainerLayout layouts[] = {
      {.backup_directory = "BAK", .entries = {EmbeddedEntry("EMBEDDED.TXT", "data"), patched}},
      {.kind = 0, .entries = {patched}},
  };
  for (const ContainerLayout& layout : layouts) {
    ContainerImage image = Open(layout);
    // Read before the loop replaces the patch file with the cut copies.
    const bool tree_mode = g_container.tree_mode;
    const int64_t first_entry = g_container.first_entry_position;
    // A single-file container reads nothing after its last streams, so a cut
    // there shows only when the streams are staged.
    size_t last_read_end = 0;
    for (const ContainerField& field : image.fields) {
      if (field.label.find("stream") == std::string::npos && field.label != "trailer") {
        last_read_end = image.container_offset + field.end;
      }
    }
    // Each cut copy is opened in place of the patch file and positioned at the first entry, so the
    // frame is never read again from the shortened file.
    for (size_t cut = static_cast<size_t>(first_entry); cut < last_read_end; ++cut) {
      SCOPED_TRACE((tree_mode ? "tree, cut at " : "single file, cut at ") + std::to_string(cut));
      dir_.Write("CUT.RTP", image.bytes.substr(0, cut));
      CloseFile(&g_container.patch_file);
      ASSERT_TRUE(OpenFile(dir_.Dos("CUT.RTP"), &g_container.patch_file));
      SeekFile(&g_container.patch_file, first_entry);
      InProcessOutcome outcome = WalkEntries();
      EXPECT_EQ(outcome.exit_code, kExitError);
      EXPECT_EQ(outcome.console, Fatal(kPatchCorrupted));
    }
  }
}

// The container's own trailer follows a cut entry directly and is read in
// place of the missing bytes; after these cuts the walk still runs out.
TEST_F(EntryTest, ContainerEndingInsideAnEntryIsCorrupt) {
  EntryLayout patched = PatchedEntry("LONGNAME.DAT", {Step("OLD.DAT", 1, {"ab"})});
  patched.header.flags = kEntryHasSkipRanges;
  ContainerLayout layout{.entries = {patched}};
  // Built uncut only to learn the field ends. These are taken without container_offset because
  // cut_body_at counts the same way.
  ContainerImage image = BuildContainer(layout);
  auto field_end = [&](const std::string& label) {
    for (const ContainerField& field : image.fields) {
      if (field.label == label) return field.end;
    }
    return size_t{0};
  };
  const size_t cuts[] = {
      field_end("entry 1 kind") + 2,                // inside the entry header
      field_end("entry 1 header") + 1,              // inside the skip range
      field_end("entry 1 member name length") + 1,  // inside the member name
      field_end("entry 1 step 1 name") + 10,        // inside the step record
  };
  // Each cut rebuilds the container with its body shortened there. The frame must still be
  // accepted, and the walk must end with kPatchCorrupted.
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    layout.cut_body_at = cut;
    Open(layout);
    InProcessOutcome outcome = WalkEntries();
    EXPECT_EQ(outcome.exit_code, kExitError);
    EXPECT_EQ(outcome.console, Fatal(kPatchCorrupted));
  }
}

}  // namespace
}  // namespace trelvan
