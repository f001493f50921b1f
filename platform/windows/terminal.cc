#include "platform/terminal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/path.h"
#include "platform/scratch.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_api.h"

#include <shellapi.h>

namespace trelvan {
namespace {

constexpr char kUserBreakEcho[] = "^C\r\n";

std::vector<std::string> g_arguments;
std::string g_program_path;

// The console: the process's console window when it has one; without one
// the console text goes to standard error.
HANDLE g_console = INVALID_HANDLE_VALUE;
// The keyboard: the console's input, read key by key, or none.
HANDLE g_keyboard = INVALID_HANDLE_VALUE;
DWORD g_saved_input_mode = 0;
ExitHook g_exit_hook = nullptr;

// Held by the run while it changes the user's files in steps that belong
// together; the console control handler, which runs on a thread of its own,
// waits for it. Holds nest.
struct BreakLock {
  CRITICAL_SECTION section;
  int holds = 0;
  BreakLock() { InitializeCriticalSection(&section); }
} g_break_lock;

HANDLE ConsoleChannel() {
  return g_console != INVALID_HANDLE_VALUE ? g_console : GetStdHandle(STD_ERROR_HANDLE);
}

// The way out: the console's input gets its own mode back.
void LeaveTerminal() {
  if (g_keyboard != INVALID_HANDLE_VALUE) SetConsoleMode(g_keyboard, g_saved_input_mode);
}

// The characters a console window shows for DOS screen text: CR, LF,
// backspace and bell act as controls, every other byte is its code page
// 437 character.
std::wstring ScreenCharacters(const std::string& text) {
  std::wstring shown;
  shown.reserve(text.size());
  for (char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    const bool control = byte == '\r' || byte == '\n' || byte == '\b' || byte == '\a';
    shown.push_back(static_cast<wchar_t>(control ? char32_t{byte} : kCp437ToUnicode[byte]));
  }
  return shown;
}

// Writes the text to a console window as its characters, anywhere else (a
// file, a pipe) as its bytes, which are code page 437 text. Returns 0 or the
// system's error code.
DWORD WriteChannel(HANDLE channel, const std::string& text) {
  DWORD mode = 0;
  if (GetConsoleMode(channel, &mode)) {
    const std::wstring shown = ScreenCharacters(text);
    DWORD written = 0;
    return WriteConsoleW(channel, shown.data(), static_cast<DWORD>(shown.size()), &written,
                         nullptr)
               ? 0
               : GetLastError();
  }
  const char* data = text.data();
  DWORD left = static_cast<DWORD>(text.size());
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteFile(channel, data, left, &written, nullptr)) return GetLastError();
    data += written;
    left -= written;
  }
  return 0;
}

// The C library's error number for a failed channel, so that the report and
// the exit code are those of a POSIX host (28 for a full disk).
int ErrorNumber(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

[[noreturn]] void ChannelFailed(const char* channel, DWORD error) {
  LeaveTerminal();
  const int number = ErrorNumber(error);
  const std::string report =
      std::string("trelvan: ") + channel + ": " + std::strerror(number) + "\n";
  DWORD written = 0;
  ::WriteFile(GetStdHandle(STD_ERROR_HANDLE), report.data(), static_cast<DWORD>(report.size()),
              &written, nullptr);
  ExitProcess(number);
}

// The user break and the end of the console (its window closed, logging
// off, shutting down) wait for the run's hold and then remove the run's own
// files first, so that once "^C" shows nothing of the run is left. The lock
// is never given back: the process ends, at once, without the C library's
// clean-up, which could wait for a lock the run's own thread holds.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  EnterCriticalSection(&g_break_lock.section);
  RemoveScratchFiles();
  LeaveTerminal();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    WriteChannel(ConsoleChannel(), kUserBreakEcho);
    TerminateProcess(GetCurrentProcess(), 255);
  }
  // The system ends the process when the handler returns.
  return FALSE;
}

HANDLE OpenConsoleDevice(const wchar_t* name) {
  HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && !GetConsoleMode(handle, &mode)) {
    CloseHandle(handle);
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Keys are read one at a time, without echo and without Enter, for the
// whole run; Ctrl-C stays the system's user break.
void OpenConsole() {
  g_console = OpenConsoleDevice(L"CONOUT$");
  g_keyboard = OpenConsoleDevice(L"CONIN$");
  if (g_keyboard == INVALID_HANDLE_VALUE) return;
  GetConsoleMode(g_keyboard, &g_saved_input_mode);
  SetConsoleMode(g_keyboard, ENABLE_PROCESSED_INPUT);
}

bool IsModifier(WORD key) {
  return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL ||
         key == VK_NUMLOCK || key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN;
}

// The key an input event gives, or false when it gives none (a key going
// up, a modifier alone, the mouse, a window change). A key without a
// character (arrow, function key) or with Alt reads as Escape, a character
// as its code page 437 byte ("?" when there is none).
bool KeyOfEvent(const INPUT_RECORD& event, char* key) {
  if (event.EventType != KEY_EVENT || !event.Event.KeyEvent.bKeyDown) return false;
  const KEY_EVENT_RECORD& press = event.Event.KeyEvent;
  if (IsModifier(press.wVirtualKeyCode)) return false;
  const bool alt = (press.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0 &&
                   (press.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) == 0;
  const char32_t character = static_cast<char16_t>(press.uChar.UnicodeChar);
  uint8_t byte = 0x1B;
  if (character != 0 && !alt && character < 0x20) {
    byte = static_cast<uint8_t>(character);
  } else if (character != 0 && !alt && !UnicodeToCp437(character, &byte)) {
    byte = '?';
  }
  *key = static_cast<char>(byte);
  return true;
}

// The program's own file; by its short (8.3) name when code page 437
// cannot write the long one.
std::string ModuleFile() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  std::string dos;
  if (DosFromWide(path, &dos)) return dos;
  std::wstring short_path(32768, L'\0');
  const DWORD short_length =
      GetShortPathNameW(path.c_str(), short_path.data(), static_cast<DWORD>(short_path.size()));
  if (short_length > 0 && short_length < short_path.size()) {
    short_path.resize(short_length);
    DosFromWide(short_path, &dos);
  }
  return dos;
}

// The command line's words, as the system splits them, in code page 437.
std::vector<std::string> CommandLineWords() {
  int count = 0;
  wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 0; words != nullptr && i < count; ++i) {
    std::string word;
    DosFromWide(words[i], &word);
    result.push_back(word);
  }
  LocalFree(words);
  return result;
}

}  // namespace

void SetProgramArguments(int argc, char** argv) {
  g_arguments.clear();
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') g_arguments.push_back(DosPathFromHost(argv[i]));
  }
  g_program_path = ModuleFile();
}

void StartPlatform(int, char**) {
  // A drive that is not ready fails the call instead of asking the user.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  std::vector<std::string> words = CommandLineWords();
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  SetProgramArguments(static_cast<int>(pointers.size()), pointers.data());
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  OpenConsole();
}

std::vector<std::string> ProgramArguments() { return g_arguments; }

std::string ProgramPath() { return g_program_path; }

std::string GetEnvironment(const std::string& name) {
  const std::wstring wide_name = WideFromDos(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return "";
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(wide_name.c_str(), value.data(), size));
  std::string dos;
  DosFromWide(value, &dos);
  return dos;
}

void WriteConsole(const std::string& text) {
  const DWORD error = WriteChannel(ConsoleChannel(), text);
  if (error != 0) ChannelFailed("console", error);
}

void WriteStdout(const std::string& text) {
  const DWORD error = WriteChannel(GetStdHandle(STD_OUTPUT_HANDLE), text);
  if (error != 0) ChannelFailed("standard output", error);
}

bool KeyAvailable() {
  if (g_keyboard == INVALID_HANDLE_VALUE) return false;
  INPUT_RECORD event;
  DWORD count = 0;
  while (PeekConsoleInputW(g_keyboard, &event, 1, &count) && count == 1) {
    char key = 0;
    if (KeyOfEvent(event, &key)) return true;
    ReadConsoleInputW(g_keyboard, &event, 1, &count);
  }
  return false;
}

char ReadKey() {
  if (g_keyboard == INVALID_HANDLE_VALUE) return 0;
  INPUT_RECORD event;
  DWORD count = 0;
  while (ReadConsoleInputW(g_keyboard, &event, 1, &count)) {
    char key = 0;
    if (count == 1 && KeyOfEvent(event, &key)) return key;
  }
  // The console is gone: from now on no key is ever available.
  g_keyboard = INVALID_HANDLE_VALUE;
  return 0;
}

void PauseForKey(int milliseconds) {
  if (g_keyboard == INVALID_HANDLE_VALUE) return;
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  for (ULONGLONG now = GetTickCount64(); now < end && !KeyAvailable(); now = GetTickCount64()) {
    WaitForSingleObject(g_keyboard, static_cast<DWORD>(end - now));
  }
}

void HoldBreaks() {
  EnterCriticalSection(&g_break_lock.section);
  ++g_break_lock.holds;
}

void ReleaseBreaks() {
  --g_break_lock.holds;
  LeaveCriticalSection(&g_break_lock.section);
}

void ExitProcess(int code) {
  HoldBreaks();
  RemoveScratchFiles();
  if (g_exit_hook != nullptr) {
    while (g_break_lock.holds > 0) ReleaseBreaks();
    g_exit_hook(code);
    abort();
  }
  LeaveTerminal();
  exit(code);
}

void SetExitHookForTesting(ExitHook hook) { g_exit_hook = hook; }

}  // namespace trelvan
