/*
 * Tests ReadPatchContainer, the function that finds a container in the patch file, reads its frame
 * and either accepts it or refuses it with a fatal message. Other tests cover how ShowInfoText
 * renders the info text and how OpenPatchContainer waits for a key, plus the helpers
 * ReadPrefixedString, IsTreeRelative and LiesInside. The fixture resets g_settings and points the
 * patch name at PATCH.RTP in a scratch directory. Each call runs through RunInProcess, so a fatal
 * message ends only that call and comes back as an outcome holding the exit, the exit code, the
 * console and standard output. The patch file that a successful read leaves open is closed in
 * TearDown.
 */
#include "container/container.h"

#include <gtest/gtest.h>

#include <string>

#include "console/messages.h"
#include "console/run_settings.h"
#include "testing/container_writer.h"
#include "testing/in_process.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

using namespace std::string_literals;

// What the console shows for fatal message i, with the patch name as set.
std::string Fatal(int index) { return FormatMessage(MessageTemplate(index)) + "\r\n"; }

class ContainerTest : public testing::Test {
 protected:
  // g_settings is global, so it is reset here so that a field set by an earlier test cannot reach
  // this one. The patch name is given in the DOS form the program expects.
  void SetUp() override {
    g_settings = RunSettings();
    g_settings.patch_name = dir_.Dos("PATCH.RTP");
  }
  // A successful ReadPatchContainer leaves g_container.patch_file open, positioned at the first
  // entry, and the tests read that position before this closes it.
  void TearDown() override { CloseFile(&g_container.patch_file); }

  // Rewrites PATCH.RTP on each call, so one fixture can try many byte images in turn.
  InProcessOutcome Read(const std::string& file_bytes) {
    dir_.Write("PATCH.RTP", file_bytes);
    return RunInProcess(ReadPatchContainer);
  }

  ScratchDirectory dir_;
};

// The order of the checks shows in the cases. A length that cannot be read wins over a wrong
// magic. The info text is read and limited before the version is compared. Backup-name rules about
// DOS names give kNotDosNamesInPatch, while every other frame fault gives kUnreadablePatch or
// kNoPatchFile.
TEST_F(ContainerTest, RefusesWhatIsNoUsableContainer) {
  const std::string site = TRELVAN_DOWNLOAD_SITE;
  // A wrong version ends with the site and the version number, so each version case appends its
  // own number and page suffix.
  const std::string wrong_version =
      "\r\nError, this version of Trelvan can't apply this patch!\r\nFind appropiate version at" +
      site + "/corvanta/trelv";
  struct Case {
    std::string what;
    std::string file;
    std::string console;
  } cases[] = {
      {"empty file", "", Fatal(kUnreadablePatch)},
      {"shorter than a trailer", ContainerBytes({}).substr(0, 7), Fatal(kUnreadablePatch)},
      {"container length 0", ContainerBytes({.container_length = 0}), Fatal(kUnreadablePatch)},
      {"container length beyond the file", ContainerBytes({.container_length = 1000}),
       Fatal(kUnreadablePatch)},
      {"container length leaves less than a header", ContainerBytes({.container_length = 75}),
       Fatal(kUnreadablePatch)},
      {"huge container length", ContainerBytes({.container_length = 0xFFFFFFF0u}),
       Fatal(kUnreadablePatch)},
      {"unreadable header beats a wrong magic",
       ContainerBytes({.trailer_magic = 1, .container_length = 1000}), Fatal(kUnreadablePatch)},
      {"trailer magic", ContainerBytes({.trailer_magic = 0x3E7F8442}), Fatal(kNoPatchFile)},
      {"header magic", ContainerBytes({.header_magic = 0x3E7F8444}), Fatal(kNoPatchFile)},
      // A cut container is still found by its trailer, which then stands
      // where the rest of the field should be; the fields are longer than it.
      {"info text cut", ContainerBytes({.info_text = std::string(20, 'i'), .cut_body_at = 80}),
       Fatal(kNoPatchFile)},
      {"info length above 1002", ContainerBytes({.info_text = std::string(1003, 'i')}),
       Fatal(kNoPatchFile)},
      {"backup name missing", ContainerBytes({.info_text = "x", .cut_body_at = 77}),
       Fatal(kNoPatchFile)},
      {"backup name cut",
       ContainerBytes({.backup_directory = std::string(20, 'B'), .cut_body_at = 80}),
       Fatal(kNoPatchFile)},
      {"tree backup ..", ContainerBytes({.backup_directory = ".."}), Fatal(kNoPatchFile)},
      {"tree backup rooted", ContainerBytes({.backup_directory = "\\BAK"}), Fatal(kNoPatchFile)},
      {"tree backup leaves by a level", ContainerBytes({.backup_directory = "BAK\\..\\.."}),
       Fatal(kNoPatchFile)},
      {"tree backup on a drive", ContainerBytes({.backup_directory = "C:BAK"}),
       Fatal(kNoPatchFile)},
      {"tree backup with a 0 byte", ContainerBytes({.backup_directory = "BAK\0X"s}),
       Fatal(kNoPatchFile)},
      {"tree backup named as the run's own files", ContainerBytes({.backup_directory = "kvq0.swap"}),
       Fatal(kNotDosNamesInPatch)},
#ifdef _WIN32
      {"tree backup Windows would shorten", ContainerBytes({.backup_directory = "BAK."}),
       Fatal(kNotDosNamesInPatch)},
#endif
      {"version 191", ContainerBytes({.info_text = "not shown", .version = 191}),
       wrong_version + "191.htm\r\n"},
      {"version read signed", ContainerBytes({.version = 0xFFFFFFFFu}),
       wrong_version + "-1.htm\r\n"},
      {"wrong version with a cut info text",
       ContainerBytes({.info_text = std::string(20, 'i'), .version = 191, .cut_body_at = 80}),
       Fatal(kNoPatchFile)},
  };
  // Every refusal must end the run with kExitError, show exactly one message, and write nothing to
  // standard output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessOutcome outcome = Read(c.file);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_code, kExitError);
    EXPECT_EQ(outcome.console, c.console);
    EXPECT_EQ(outcome.standard_output, "");
  }
}

// Covers both a missing file and a directory; the message quotes the name exactly as g_settings
// holds it.
TEST_F(ContainerTest, RefusesAPatchFileThatCannotBeOpened) {
  // Writing DIR/X creates DIR, so the second name is a directory, which cannot be opened as a file
  // either.
  dir_.Write("DIR/X", "");
  for (const std::string& name : {dir_.Dos("MISSING.RTP"), dir_.Dos("DIR")}) {
    g_settings.patch_name = name;
    InProcessOutcome outcome = RunInProcess(ReadPatchContainer);
    EXPECT_EQ(outcome.exit_code, kExitError);
    EXPECT_EQ(outcome.console, "\r\nError, can't open file \"" + name + "\" for reading!\r\n");
  }
}

// The frame must be found whether the container is its own file or follows 5000 bytes of program.
// Kinds 0, 1 and 255 read as single-file (not tree) mode. Outside tree mode a backup name such as
// ..\\ROOT is accepted, because the tree rules do not apply. An info text of 1002 bytes and a
// backup name of 255 bytes are the largest accepted.
TEST_F(ContainerTest, FindsTheContainerAndReadsItsFrame) {
  struct Case {
    std::string what;
    ContainerLayout layout;
    bool tree_mode;
  } cases[] = {
      {"own file", {.info_text = "Info", .backup_directory = "OLD\\BAK"}, true},
      {"appended to a program", {.before = std::string(5000, 'M')}, true},
      {"kind 0", {.kind = 0}, false},
      {"kind 1", {.kind = 1}, false},
      {"kind 255", {.kind = 255, .backup_directory = "..\\\\ROOT"}, false},
      {"reserved byte and header block", {.reserved = 0xFF, .header_block = std::string(64, '\xEE')},
       true},
      {"info of 1002 bytes", {.info_text = std::string(1002, 'i')}, true},
      {"empty backup name", {.backup_directory = ""}, true},
      {"largest backup name", {.backup_directory = std::string(255, 'B')}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerImage image = BuildContainer(c.layout);
    InProcessOutcome outcome = Read(image.bytes);
    ASSERT_FALSE(outcome.exited) << outcome.console;
    EXPECT_EQ(outcome.console, "");
    EXPECT_EQ(g_container.tree_mode, c.tree_mode);
    EXPECT_EQ(g_container.info_text, c.layout.info_text);
    EXPECT_EQ(g_container.backup_directory, c.layout.backup_directory);
    // There are 76 fixed bytes, then the info text, one length byte, and the backup name; for "own
    // file" that is 76 + 4 + 1 + 7 = 88 bytes past the container start.
    size_t first_entry = image.container_offset + 76 + c.layout.info_text.size() + 1 +
                         c.layout.backup_directory.size();
    EXPECT_EQ(g_container.first_entry_position, first_entry);
    EXPECT_EQ(FilePosition(g_container.patch_file), static_cast<int64_t>(first_entry));
  }
}

// A 0 byte becomes a line break. The first #% ends what is shown and drops the final line break. A
// lone # or % is shown as it is, and an empty text still gives one line break.
TEST_F(ContainerTest, InfoTextOnTheConsole) {
  struct Case {
    std::string info;
    std::string shown;
  } cases[] = {
      {"A\0B"s, "A\r\nB\r\n"},
      {"A#%B", "A"},
      {"A#%\0B"s, "A"},
      {"#%", ""},
      {"AB#", "AB#\r\n"},
      {"A#B%", "A#B%\r\n"},
      {"", "\r\n"},
#ifdef _WIN32
      {"\x82t\xE9", "\x82t\xE9\r\n"},  // code page 437 text, as it is, into a file
#else
      {"\x82t\xE9", "\xC3\xA9t\xCE\x98\r\n"},  // code page 437 on the screen
#endif
  };
  for (const Case& c : cases) {
    InProcessOutcome outcome = RunInProcess([&] { ShowInfoText(c.info); });
    EXPECT_EQ(outcome.console, c.shown) << c.info;
    EXPECT_EQ(outcome.standard_output, "");
  }
}

// Without a terminal no key can come: the wait shows its text and goes on.
TEST_F(ContainerTest, OpeningShowsTheInfoTextAndWaitsForAKey) {
  // The bytes after #% stay in the info text but are never shown; the embedded entry is only there
  // so the container has something after the frame.
  ContainerLayout layout{.info_text = "Line one\0Line two#%hidden"s,
                         .backup_directory = "BAK",
                         .entries = {EmbeddedEntry("A.TXT", "a")}};
  dir_.Write("PATCH.RTP", ContainerBytes(layout));
  InProcessOutcome outcome = RunInProcess(OpenPatchContainer);
  ASSERT_FALSE(outcome.exited) << outcome.console;
  EXPECT_EQ(outcome.console, "Line one\r\nLine two" "Please press any key... Ok.\r\n\r\n");
  // 76 fixed bytes, 25 of info text, then 1 length byte and 3 of BAK. The entry after them is not
  // read by the opening.
  EXPECT_EQ(FilePosition(g_container.patch_file), 76 + 25 + 4);
  EXPECT_EQ(g_container.first_entry_position, 76u + 25 + 4);
}

// One length byte gives how many characters follow; bytes beyond them stay unread. If fewer bytes
// are there, the read fails and the text is cleared, so the output's old "left over" value never
// survives.
TEST(PrefixedStringTest, ReadsLengthThenCharacters) {
  ScratchDirectory dir;
  struct Case {
    std::string bytes;
    bool read;
    std::string text;
  } cases[] = {
      {"\x03" "abcdef", true, "abc"},
      {"\0xyz"s, true, ""},
      {"\xFF" + std::string(255, 'n'), true, std::string(255, 'n')},
      {"", false, ""},
      {"\x05" "abcd", false, ""},
      {"\xFF" + std::string(254, 'n'), false, ""},
  };
  for (const Case& c : cases) {
    dir.Write("S.BIN", c.bytes);
    File file;
    ASSERT_TRUE(OpenFile(dir.Dos("S.BIN"), &file));
    std::string text = "left over";
    EXPECT_EQ(ReadPrefixedString(&file, &text), c.read) << c.bytes;
    EXPECT_EQ(text, c.text);
    if (c.read) {
      // A successful read leaves the file just past the characters, for example at 4 for
      // "\x03abc".
      EXPECT_EQ(FilePosition(file), static_cast<int64_t>(1 + c.text.size()));
    }
    CloseFile(&file);
  }
}

// A level that is exactly .. (with either separator), a leading separator, any colon and a 0 byte
// each refuse a name. Levels such as ..X or . are accepted, and so is the empty name.
TEST(TreeRelativeTest, StaysBelowTheDirectory) {
  struct Case {
    std::string name;
    bool relative;
  } cases[] = {
      {"", true},
      {"FILE.DAT", true},
      {"SUB\\FILE.DAT", true},
      {"SUB\\..X", true},
      {"..X\\Y", true},
      {".\\A", true},
      {"..", false},
      {"..\\X.DAT", false},
      {"../X.DAT", false},
      {"SUB\\..\\..\\X", false},
      {"SUB/..", false},
      {"\\X.DAT", false},
      {"/X.DAT", false},
      {"C:X.DAT", false},
      {"SUB\\C:", false},
      {"A\0B"s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTreeRelative(c.name), c.relative) << c.name;
}

// A member of the tree must not be written where the run keeps its backups.
TEST(TreeNameTest, LiesInsideComparesLevelsWithoutRegardToCase) {
  // Levels are matched from the start, with either separator and in any case, and . levels are
  // ignored on both sides. A directory that is empty or only . contains nothing. BACKUPS is not
  // inside BACKUP, because whole levels are compared.
  const struct Case {
    const char* name;
    const char* directory;
    bool inside;
  } cases[] = {
      {"BACKUP\\X.DAT", "BACKUP", true},
      {"backup/sub/x.dat", "BACKUP", true},
      {"BACKUP", "BACKUP", true},
      {"OLD\\SUB\\X.DAT", "OLD\\SUB", true},
      {".\\BACKUP\\X.DAT", "BACKUP\\.", true},
      {"BACKUPS\\X.DAT", "BACKUP", false},
      {"X.DAT", "BACKUP", false},
      {"OLD\\X.DAT", "OLD\\SUB", false},
      {"SUB\\BACKUP\\X.DAT", "BACKUP", false},
      {"X.DAT", "", false},
      {"X.DAT", ".", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiesInside(c.name, c.directory), c.inside) << c.name << " in " << c.directory;
  }
}

}  // namespace
}  // namespace trelvan
