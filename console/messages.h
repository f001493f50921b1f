// The message table and the ways out of the program.
//
// Every text the program shows, but for the banner and a few fixed pieces,
// is a message of the table, named by its index. Templates carry their own
// line breaks ("%n") and read the global path slots at the moment they are
// formatted: %p the patch name, %s the source path, %m the member name.
#ifndef TRELVAN_CONSOLE_MESSAGES_H_
#define TRELVAN_CONSOLE_MESSAGES_H_

#include <cstdint>
#include <string>

namespace trelvan {

inline constexpr int kMessageCount = 39;

// Indices of the table, by what they say.
enum Message : int {
  kPatchCorrupted = 0,
  kWritingPatchedFileFailed = 1,
  kReadingSourceFailed = 2,
  kReadingPatchFailed = 3,
  kReadingWrittenPartsFailed = 4,
  kTooManyParameters = 5,
  kOpeningSourceFailed = 6,
  kTestModeEnabled = 7,
  kBufferingFailed = 8,
  kWritingEmbeddedFailed = 9,
  kOpeningTempFailed = 10,
  kCopyingTempFailed = 11,
  kChecksumMismatch = 12,
  kUnreadablePatch = 13,
  kCannotOpenPatch = 14,
  kNoPatchFile = 15,
  kWrongVersion = 16,
  kTargetNotFound = 17,
  kNotApplicable = 18,
  kCheckingFile = 19,
  kSkippingEmbedded = 20,
  kWritingEmbedded = 21,
  kPatchingFile = 22,
  kPathTooLong = 23,
  kScanning = 24,
  kTestOk = 25,
  kApplicable = 26,
  kDone = 27,
  kPressAnyKey = 28,
  kApplyToThis = 29,
  kUsage = 30,
  kOptions = 31,
  kOutOfMemory = 32,
  kIllegalOption = 33,
  kBackupAccessDenied = 34,
  kNotDosNamesInPatch = 35,
  kNotDosNamesOnCommandLine = 36,
  kLongOptions = 37,
  kVersion = 38,
};

// Exit codes of the process.
inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUserBreak = 255;

// The template with index i, as stored.
const std::string& MessageTemplate(int index);

// The template with its placeholders expanded, cut at 255 characters.
std::string FormatMessage(const std::string& template_text);

// Decimal text of a signed 32-bit value.
std::string IntToText(int32_t value);

// Message i on the standard output channel / the console channel.
void PrintMessage(int index);
void ShowMessage(int index);

// Text and CR LF on the console, then exit code 1.
[[noreturn]] void FatalText(const std::string& text);
[[noreturn]] void FatalMessage(int index);

// A check made on this thread before a fatal message is shown, once: it may
// throw, taking the run back to where it goes on instead (then nothing is
// shown). Null for none.
using FatalGuard = void (*)();
void SetFatalGuard(FatalGuard guard);

// From now on a failed allocation ends the run as a fatal message does:
// "not enough memory", the clean-up of the run's files, exit code 1.
void EndRunWhenMemoryRunsOut();

// "Internal error occured! (code n)!" on the console, then exit code 1.
[[noreturn]] void InternalError(int16_t code);

}  // namespace trelvan

#endif  // TRELVAN_CONSOLE_MESSAGES_H_
