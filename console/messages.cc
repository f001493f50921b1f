/*
 * Holds the table of message templates and turns an index into shown text. MessageTemplate picks a
 * template, and FormatMessage expands %n, %p, %m and %s from the global settings and entry at the
 * moment of the call. PrintMessage and ShowMessage then send the result to standard output or to
 * the console. Every fatal path ends in FatalText, which runs and clears this thread's guard,
 * writes one line and exits with code 1. EndRunWhenMemoryRunsOut installs a new-handler that frees
 * a held-back reserve and ends the run through that same fatal path.
 */
#include "console/messages.h"

#include <new>

#include <array>
#include <cstdlib>

#include "console/output.h"
#include "console/path_string.h"
#include "console/run_settings.h"
#include "container/entry.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

// Built on first use as a function-local static. Its order must match the Message enum. With fewer
// initializers than kMessageCount, the rest of the array would be empty strings; with more, it
// would not compile.
const std::array<std::string, kMessageCount>& MessageTable() {
  static const std::array<std::string, kMessageCount> table = {
      "Error, patch is corrupted!",
      "Error, writing patched file failed!",
      "Error, reading source file failed!",
      "Error, reading patchfile failed!",
      "Error, reading written parts failed!",
      "Too many parameters!",
      "Error, opening \"%s\" for patching failed!",
      "Testmode enabled, testing applying patch only.%n%n",
      "Error, buffering patchdata in temp files failed!",
      "Error, writing file \"%m\" failed!",
      "Error, opening temp file failed!",
      "Error, copying updated temp file failed!",
      "Error, internal file checksum mismatch! Please contact author!",
      "%nError, \"%p\" unreadable or not a patchfile.",
      "%nError, can't open file \"%p\" for reading!",
      "%nError, \"%p\" no patchfile.",
      "%nError, this version of Trelvan can't apply this patch!%nFind appropiate version at"
      TRELVAN_DOWNLOAD_SITE "/corvanta/trelv",
      "%nIt seems that the target of this patch, doesn't exist on%nthis computer. Maybe you "
      "need to reinstall or unzip it? Or you are trying to apply%na patch to software you "
      "don't have?",
      "%nError, patch is not applicable to \"%s\".",
      "Checking patchinfo for file \"%m\".%n",
      "Skipping embedded file \"%m\".%n",
      "Writing embedded file \"%m\".%n",
      "Patching file \"%m\".%n",
      "%nError, path longer than 255 characters!",
      "Scanning your harddisk(s) for target files...%n",
      "%nTest Ok. Now applying the patch.%n%n",
      "%nOk. Patch applicable to \"%s\".%n",
      "%nDone.",
      "Please press any key... ",
      "  Apply the patch to this? (y/n) ",
      "Usage: Trelvan [options] patchname [old] [new]%n%npatchname: patch you want to "
      "apply%nold: path to older data%nnew: path to create newer data at%n",
      "%noptions:%n%n -h    show this message%n -t    testing mode, test apply the "
      "patch%n -auto scan hardisks for patch targets%n",
      "%nError, not enough memory!",
      "Illegal option \"",
      "%nError, access denied for moving this file to backup dir. Probably you%nare trying "
      "to overwrite a file currently in use. Please close all programs%nor reboot to make "
      "sure its not in use. Then apply the patch again.",
      "%nSorry, patch contains filenames not in DOS format, use another platform to apply.",
      "Unfortunatly Trelvan for DOS can access only 8.3 DOS format%nfilenames, try Trelvan "
      "for Win95 to use long filenames.",
      " --help    show this message%n --version show the program's version%n",
      "trelvan " TRELVAN_VERSION "%n",
  };
  return table;
}

}  // namespace

// Out-of-range indices get a reference to an empty static string, which stays valid after return.
const std::string& MessageTemplate(int index) {
  static const std::string kNone;
  if (index < 0 || index >= kMessageCount) return kNone;
  return MessageTable()[static_cast<size_t>(index)];
}

std::string FormatMessage(const std::string& template_text) {
  std::string result;
  size_t i = 0;
  // The loop stops once the result reaches 255 characters, and AppendCut caps each insertion, so
  // the result never passes the limit.
  while (i < template_text.size() && result.size() < kMaxTextLength) {
    // A "%" as the last character falls through and is copied as is. An unknown character after
    // "%" copies only the "%" and advances by one, so "%%n" gives "%" then CR LF.
    if (template_text[i] == '%' && i + 1 < template_text.size()) {
      switch (template_text[i + 1]) {
        case 'n': AppendCut(&result, "\r\n"); i += 2; continue;
        case 'p': AppendCut(&result, g_settings.patch_name); i += 2; continue;
        case 'm': AppendCut(&result, g_entry.member_name); i += 2; continue;
        case 's': AppendCut(&result, g_settings.source_path); i += 2; continue;
        default: break;
      }
    }
    result += template_text[i];
    ++i;
  }
  return result;
}

std::string IntToText(int32_t value) {
  if (value == 0) return "0";
  // Work on the magnitude as unsigned so that the lowest value has one too.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  std::string digits;
  while (magnitude != 0) {
    // Digits come out least significant first, so each is put at the front: 15 gives "5", then
    // "15".
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  }
  if (value < 0) digits.insert(digits.begin(), '-');
  return digits;
}

void PrintMessage(int index) { StdoutWrite(FormatMessage(MessageTemplate(index))); }

void ShowMessage(int index) { ConsoleWrite(FormatMessage(MessageTemplate(index))); }

namespace {

// Thread-local, so a guard set on one thread never runs for another thread's fatal message.
thread_local FatalGuard t_fatal_guard = nullptr;

}  // namespace

void SetFatalGuard(FatalGuard guard) { t_fatal_guard = guard; }

void FatalText(const std::string& text) {
  // The guard is cleared before it is called. It therefore runs at most once, and a fatal call
  // made inside it, or after it throws, goes straight to the message.
  if (t_fatal_guard != nullptr) {
    const FatalGuard guard = t_fatal_guard;
    t_fatal_guard = nullptr;
    guard();
  }
  ConsoleWriteLine(text);
  ExitProcess(kExitError);
}

void FatalMessage(int index) { FatalText(FormatMessage(MessageTemplate(index))); }

namespace {

// Memory held back for the way out, so that the message and the clean-up
// of a run whose memory has run out can still be made.
char* g_memory_reserve = nullptr;
constexpr size_t kMemoryReserveSize = 256 * 1024;

// The reserve is freed first so that formatting and clean-up have memory to use. The handler is
// then reset, so a further failure makes new throw std::bad_alloc instead of coming back here.
void OutOfMemory() {
  delete[] g_memory_reserve;
  g_memory_reserve = nullptr;
  std::set_new_handler(nullptr);
  FatalMessage(kOutOfMemory);
}

}  // namespace

void EndRunWhenMemoryRunsOut() {
  std::set_new_handler(OutOfMemory);
  // The reserve is allocated only once; later calls just install the handler again.
  if (g_memory_reserve == nullptr) g_memory_reserve = new char[kMemoryReserveSize];
}

void InternalError(int16_t code) {
  // For example, code 42 gives "Internal error occured! (code 42)!".
  FatalText("Internal error occured! (code " + IntToText(code) + ")!");
}

}  // namespace trelvan
