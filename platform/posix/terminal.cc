#include "platform/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/cp437.h"
#include "platform/path.h"
#include "platform/scratch.h"

namespace trelvan {
namespace {

constexpr char kUserBreakEcho[] = "^C\r\n";

std::vector<std::string> g_arguments;
std::string g_program_path;

// The console: the controlling terminal, or standard error without one.
int g_console_fd = STDERR_FILENO;
// True when the process has a controlling terminal, in the foreground or
// not: without one there is no keyboard at all.
bool g_has_terminal = false;
// The keyboard: the controlling terminal when the process is in its
// foreground, -1 otherwise.
int g_keyboard_fd = -1;
struct termios g_saved_mode;
struct termios g_keyboard_mode;
volatile sig_atomic_t g_mode_changed = 0;
// The run keeps the keyboard mode whenever it is in the foreground.
volatile sig_atomic_t g_mode_wanted = 0;
ExitHook g_exit_hook = nullptr;

void RestoreTerminal();

// The way out: the terminal gets its mode back for good.
void LeaveTerminal() {
  g_mode_wanted = 0;
  RestoreTerminal();
}

void RestoreTerminal() {
  if (g_mode_changed) {
    tcsetattr(g_keyboard_fd, TCSANOW, &g_saved_mode);
    g_mode_changed = 0;
  }
}

// Writes all of data or returns the failing call's error number. A
// descriptor that another program left non-blocking is waited on when full.
int WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd writable = {fd, POLLOUT, 0};
        poll(&writable, 1, -1);
        continue;
      }
      return errno;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

// The signals that end a run from the keyboard or from outside.
constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int g_break_holds = 0;

void MaskBreakSignals(int how) {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : kBreakSignals) sigaddset(&signals, signal_number);
  sigprocmask(how, &signals, nullptr);
}

// The run's own files go first, so that once "^C" shows nothing of the run
// is left.
[[noreturn]] void UserBreak() {
  RemoveScratchFiles();
  WriteAll(g_console_fd, kUserBreakEcho, sizeof(kUserBreakEcho) - 1);
  LeaveTerminal();
  _exit(255);
}

void OnUserBreak(int) { UserBreak(); }

// Termination from outside: give the terminal its mode back, then die of
// the signal as the host expects.
void OnTermination(int signal_number) {
  RemoveScratchFiles();
  LeaveTerminal();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigaction(signal_number, &action, nullptr);
  raise(signal_number);
}

void InstallHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
}

// A break handler runs alone: no other break signal cuts into it.
void InstallBreakHandler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int other : kBreakSignals) sigaddset(&action.sa_mask, other);
  sigaction(signal_number, &action, nullptr);
}

void ApplyKeyboardMode() {
  g_mode_changed = 1;
  if (tcsetattr(g_keyboard_fd, TCSANOW, &g_keyboard_mode) != 0) g_mode_changed = 0;
}

// Ctrl-Z: the shell gets its terminal back while the program is stopped,
// and the program takes its mode again when it goes on in the foreground.
void OnSuspend(int) {
  bool had_mode = g_mode_changed;
  RestoreTerminal();
  InstallHandler(SIGTSTP, SIG_DFL);
  sigset_t suspend;
  sigemptyset(&suspend);
  sigaddset(&suspend, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &suspend, nullptr);
  raise(SIGTSTP);
  InstallHandler(SIGTSTP, OnSuspend);
  if (had_mode && tcgetpgrp(g_keyboard_fd) == getpgrp()) ApplyKeyboardMode();
}

// A run continued in the background ("bg") leaves the terminal alone; back
// in the foreground ("fg", which sends no signal to a running job) it takes
// its mode again before it looks at the keyboard.
void TakeKeyboardModeInForeground() {
  if (g_mode_wanted && !g_mode_changed && tcgetpgrp(g_keyboard_fd) == getpgrp()) {
    ApplyKeyboardMode();
  }
}

// Keys are read one at a time, without echo and without Enter, for the
// whole run, as the DOS keyboard is; Enter gives CR as there. Output is left alone but for the CR
// that the host adds to every LF: the program writes its own CR LF, and a
// lone LF moves down one line as on DOS.
void EnterKeyboardMode() {
  if (tcgetpgrp(g_keyboard_fd) != getpgrp() || tcgetattr(g_keyboard_fd, &g_saved_mode) != 0) {
    g_keyboard_fd = -1;
    return;
  }
  g_keyboard_mode = g_saved_mode;
  g_keyboard_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  g_keyboard_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  g_keyboard_mode.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  g_keyboard_mode.c_cc[VMIN] = 1;
  g_keyboard_mode.c_cc[VTIME] = 0;
  g_mode_wanted = 1;
  ApplyKeyboardMode();
}

void OpenConsole() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  g_has_terminal = true;
  g_console_fd = fd;
  g_keyboard_fd = fd;
  EnterKeyboardMode();
}

// Text as the DOS screen shows it: ASCII as is, CR, LF, backspace and bell
// as controls, every other byte as its code page 437 character.
std::string ScreenText(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    uint8_t byte = static_cast<uint8_t>(c);
    bool plain = (byte >= 0x20 && byte < 0x7F) || byte == '\r' || byte == '\n' ||
                 byte == '\b' || byte == '\a';
    if (plain) {
      shown += c;
    } else {
      shown += Cp437ToUtf8(byte);
    }
  }
  return shown;
}

// The host's report, written as the host writes it: with the terminal in
// its own mode again.
[[noreturn]] void ChannelFailed(const char* channel, int error) {
  LeaveTerminal();
  std::string report = std::string("trelvan: ") + channel + ": " + strerror(error) + "\n";
  WriteAll(STDERR_FILENO, report.data(), report.size());
  ExitProcess(error > 0 && error < 255 ? error : 1);
}

std::string OwnExecutable() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "";
  return std::string(path, static_cast<size_t>(length));
}

// One byte from the keyboard, waiting for it; false when there is no
// keyboard.
bool ReadKeyboardByte(uint8_t* byte) {
  if (g_keyboard_fd < 0) return false;
  TakeKeyboardModeInForeground();
  while (true) {
    ssize_t got = read(g_keyboard_fd, byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    // The terminal is gone: from now on no key is ever available.
    g_keyboard_fd = -1;
    return false;
  }
}

// The host terminal sends some keys as several bytes, all in one go. True
// when another byte of the same key is there or comes within a moment.
bool KeyContinues() {
  constexpr int kRestOfKeyMilliseconds = 25;
  struct pollfd waiting = {g_keyboard_fd, POLLIN, 0};
  while (true) {
    int ready = poll(&waiting, 1, kRestOfKeyMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (waiting.revents & POLLIN) != 0;
  }
}

// After Escape: the rest of the sequence of an arrow, function or Alt key
// ("[", parameters and a final byte; "O" and one byte; or one byte).
void DropEscapeSequenceRest() {
  uint8_t byte = 0;
  if (!KeyContinues() || !ReadKeyboardByte(&byte)) return;
  if (byte == 'O') {
    if (KeyContinues()) ReadKeyboardByte(&byte);
    return;
  }
  if (byte != '[') return;
  while (KeyContinues() && ReadKeyboardByte(&byte)) {
    if (byte >= 0x40 && byte <= 0x7E) return;
  }
}

// A character sent as UTF-8 from its lead byte on: its code page 437 byte,
// or "?" when the DOS screen has no such character.
uint8_t Utf8Key(uint8_t lead) {
  const int rest = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t code_point = lead & (0x3F >> rest);
  for (int i = 0; i < rest; ++i) {
    uint8_t byte = 0;
    if (!KeyContinues() || !ReadKeyboardByte(&byte) || (byte & 0xC0) != 0x80) return '?';
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  uint8_t dos_byte = 0;
  return UnicodeToCp437(code_point, &dos_byte) ? dos_byte : '?';
}

}  // namespace

void SetProgramArguments(int argc, char** argv) {
  g_arguments.clear();
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') g_arguments.push_back(DosPathFromHost(argv[i]));
  }
  std::string started_by = argc > 0 ? argv[0] : "";
  g_program_path = DosPathFromHost(started_by.find('/') != std::string::npos ? started_by
                                                                             : OwnExecutable());
}

void StartPlatform(int argc, char** argv) {
  SetProgramArguments(argc, argv);
  InstallHandler(SIGPIPE, SIG_IGN);
  // A file-size limit then shows as a failed write, like a full disk.
  InstallHandler(SIGXFSZ, SIG_IGN);
  InstallBreakHandler(SIGINT, OnUserBreak);
  InstallBreakHandler(SIGTERM, OnTermination);
  InstallBreakHandler(SIGHUP, OnTermination);
  InstallBreakHandler(SIGQUIT, OnTermination);
  InstallHandler(SIGTSTP, OnSuspend);
  OpenConsole();
}

std::vector<std::string> ProgramArguments() { return g_arguments; }

std::string ProgramPath() { return g_program_path; }

std::string GetEnvironment(const std::string& name) {
  const char* value = getenv(name.c_str());
  return value ? value : "";
}

void WriteConsole(const std::string& text) {
  std::string shown = ScreenText(text);
  int error = WriteAll(g_console_fd, shown.data(), shown.size());
  if (error != 0) ChannelFailed("console", error);
}

void WriteStdout(const std::string& text) {
  std::string shown = ScreenText(text);
  int error = WriteAll(STDOUT_FILENO, shown.data(), shown.size());
  if (error != 0) ChannelFailed("standard output", error);
}

bool KeyAvailable() {
  if (g_keyboard_fd < 0) return false;
  TakeKeyboardModeInForeground();
  struct pollfd waiting = {g_keyboard_fd, POLLIN, 0};
  while (true) {
    int ready = poll(&waiting, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && (waiting.revents & POLLIN) != 0;
  }
}

char ReadKey() {
  uint8_t byte = 0;
  if (!ReadKeyboardByte(&byte)) return 0;
  // With the terminal's own break handling switched off, Ctrl-C arrives as
  // a key.
  if (byte == 0x03) {
    MaskBreakSignals(SIG_BLOCK);
    UserBreak();
  }
  if (byte == 0x1B) {
    DropEscapeSequenceRest();
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    byte = Utf8Key(byte);
  }
  return static_cast<char>(byte);
}

void PauseForKey(int milliseconds) {
  if (!g_has_terminal) return;
  if (g_keyboard_fd >= 0) {
    TakeKeyboardModeInForeground();
    struct pollfd waiting = {g_keyboard_fd, POLLIN, 0};
    poll(&waiting, 1, milliseconds);
    return;
  }
  struct timespec rest = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

void HoldBreaks() {
  if (g_break_holds++ == 0) MaskBreakSignals(SIG_BLOCK);
}

void ReleaseBreaks() {
  if (--g_break_holds == 0) MaskBreakSignals(SIG_UNBLOCK);
}

void ExitProcess(int code) {
  MaskBreakSignals(SIG_BLOCK);
  RemoveScratchFiles();
  if (g_exit_hook != nullptr) {
    MaskBreakSignals(SIG_UNBLOCK);
    g_break_holds = 0;
    g_exit_hook(code);
    abort();
  }
  LeaveTerminal();
  exit(code);
}

void SetExitHookForTesting(ExitHook hook) { g_exit_hook = hook; }

}  // namespace trelvan
