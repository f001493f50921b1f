#include "console/messages.h"

#include <gtest/gtest.h>

#include "console/run_settings.h"
#include "container/entry.h"
#include "testing/in_process.h"
#include "testing/sanitizer.h"
#include "testing/scratch_directory.h"
#include "platform/scratch.h"

namespace trelvan {
namespace {

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_settings = RunSettings();
    g_settings.patch_name = "UPDATE.PAT";
    g_settings.source_path = "C:\\GAME";
    g_entry.member_name = "DATA\\LEVEL1.DAT";
  }
  void TearDown() override {
    g_settings = RunSettings();
    g_entry.member_name.clear();
  }
};

TEST_F(MessagesTest, FormatMessageExpandsPlaceholders) {
  struct Case {
    std::string template_text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"%n", "\r\n"},
      {"a%nb%n", "a\r\nb\r\n"},
      {"\"%p\"", "\"UPDATE.PAT\""},
      {"%s", "C:\\GAME"},
      {"%m", "DATA\\LEVEL1.DAT"},
      {"%p%s%m", "UPDATE.PATC:\\GAMEDATA\\LEVEL1.DAT"},
      // Anything else after a "%" leaves the "%" and goes on with that
      // character, which may itself start a placeholder.
      {"%x", "%x"},
      {"%%", "%%"},
      {"%%n", "%\r\n"},
      {"%N", "%N"},
      {"%P%S%M", "%P%S%M"},
      {"100%", "100%"},
      {"%", "%"},
      {"%%%", "%%%"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatMessage(c.template_text), c.expected) << "template " << c.template_text;
  }
}

TEST_F(MessagesTest, EmptySlotInsertsNothing) {
  g_entry.member_name.clear();
  EXPECT_EQ(FormatMessage(MessageTemplate(kPatchingFile)), "Patching file \"\".\r\n");
}

TEST_F(MessagesTest, ExpansionIsCutAt255Characters) {
  g_settings.patch_name = std::string(300, 'P');
  // Message 13: CR LF, "Error, \"", then the name runs past the limit.
  std::string expected = "\r\nError, \"" + std::string(255 - 10, 'P');
  EXPECT_EQ(FormatMessage(MessageTemplate(kUnreadablePatch)), expected);

  g_settings.patch_name = std::string(240, 'P');
  std::string cut = FormatMessage(MessageTemplate(kUnreadablePatch));
  EXPECT_EQ(cut.size(), 255u);
  EXPECT_EQ(cut.substr(248), "PP\" unr");

  // A line break that does not fit is cut in the middle, as any text.
  EXPECT_EQ(FormatMessage(std::string(254, 'x') + "%n"), std::string(254, 'x') + "\r");
}

TEST_F(MessagesTest, TableHoldsEveryMessageWithinTheLimit) {
  for (int index = 0; index < kMessageCount; ++index) {
    const std::string& text = MessageTemplate(index);
    EXPECT_LE(text.size(), 255u) << index;
    EXPECT_FALSE(text.empty()) << index;
  }
  EXPECT_EQ(MessageTemplate(kPathTooLong), "%nError, path longer than 255 characters!");
  EXPECT_EQ(MessageTemplate(kWrongVersion),
            "%nError, this version of Trelvan can't apply this patch!%nFind appropiate version "
            "at" TRELVAN_DOWNLOAD_SITE "/corvanta/trelv");
  EXPECT_EQ(MessageTemplate(kPressAnyKey), "Please press any key... ");
  EXPECT_EQ(MessageTemplate(kApplyToThis), "  Apply the patch to this? (y/n) ");
  EXPECT_EQ(MessageTemplate(-1), "");
  EXPECT_EQ(MessageTemplate(kMessageCount), "");
}

TEST(IntToTextTest, GivesPlainDecimalDigits) {
  struct Case {
    int32_t value;
    std::string expected;
  } cases[] = {
      {0, "0"},          {7, "7"},
      {-15, "-15"},      {1000, "1000"},
      {10, "10"},        {-1, "-1"},
      {2147483647, "2147483647"},
      {-2147483647 - 1, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntToText(c.value), c.expected) << c.value;
}

TEST_F(MessagesTest, OutputOperationsUseTheirChannels) {
  InProcessOutcome printed = RunInProcess([] { PrintMessage(kCheckingFile); });
  EXPECT_EQ(printed.standard_output, "Checking patchinfo for file \"DATA\\LEVEL1.DAT\".\r\n");
  EXPECT_EQ(printed.console, "");
  EXPECT_FALSE(printed.exited);

  InProcessOutcome shown = RunInProcess([] { ShowMessage(kTooManyParameters); });
  EXPECT_EQ(shown.console, "Too many parameters!");
  EXPECT_EQ(shown.standard_output, "");
}

TEST_F(MessagesTest, FatalExitsWriteOneLineAndEndWithCode1) {
  struct Case {
    std::function<void()> body;
    std::string console;
  } cases[] = {
      {[] { FatalText("stop"); }, "stop\r\n"},
      {[] { FatalMessage(kNotApplicable); },
       "\r\nError, patch is not applicable to \"C:\\GAME\".\r\n"},
      {[] { FatalMessage(kPatchCorrupted); }, "Error, patch is corrupted!\r\n"},
      {[] { InternalError(42); }, "Internal error occured! (code 42)!\r\n"},
      {[] { InternalError(-3); }, "Internal error occured! (code -3)!\r\n"},
  };
  for (const Case& c : cases) {
    InProcessOutcome outcome = RunInProcess(c.body);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_code, kExitError);
    EXPECT_EQ(outcome.console, c.console);
    EXPECT_EQ(outcome.standard_output, "");
  }
}

// A guard set on the thread runs once before the next fatal message: one
// that throws takes the run back with nothing shown, one that returns lets
// the message show, and a fatal message after either shows as always.
struct GuardThrew {};
int g_guard_calls = 0;

TEST_F(MessagesTest, AFatalGuardRunsOnceBeforeTheMessageAndMayTakeTheRunBack) {
  g_guard_calls = 0;
  bool taken_back = false;
  InProcessOutcome outcome = RunInProcess([&] {
    SetFatalGuard([] {
      ++g_guard_calls;
      throw GuardThrew();
    });
    try {
      FatalMessage(kPatchCorrupted);
    } catch (const GuardThrew&) {
      taken_back = true;
    }
  });
  EXPECT_FALSE(outcome.exited);
  EXPECT_TRUE(taken_back);
  EXPECT_EQ(outcome.console, "");

  outcome = RunInProcess([] {
    SetFatalGuard([] { ++g_guard_calls; });
    InternalError(7);
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.console, "Internal error occured! (code 7)!\r\n");
  outcome = RunInProcess([] { FatalText("again"); });
  EXPECT_EQ(outcome.console, "again\r\n");
  EXPECT_EQ(g_guard_calls, 2);
}

// Where an allocation goes, so that it is not left out as unused.
char* volatile g_allocated = nullptr;

// A failed allocation ends the run through the fatal path: its message,
// the run's temporary files removed, exit code 1 (not an abort).
TEST(OutOfMemoryTest, FailedAllocationIsAFatalMessageWithTheCleanUp) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's allocator ends the process itself";
  ScratchDirectory dir;
  const InProcessOutcome outcome = RunInProcess([&] {
    File scratch;
    if (!CreateScratchFile(dir.Dos("KVQ0"), &scratch) || !CloseFile(&scratch)) return;
    EndRunWhenMemoryRunsOut();
    volatile size_t huge = size_t{1} << 62;
    g_allocated = new char[huge];
    g_allocated[0] = 1;
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.exit_code, kExitError);
  EXPECT_EQ(outcome.console, "\r\nError, not enough memory!\r\n");
  EXPECT_FALSE(dir.Exists("KVQ0"));
}

}  // namespace
}  // namespace trelvan
