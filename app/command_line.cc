#include "app/command_line.h"

#include <cstdint>

#include "console/messages.h"
#include "console/output.h"
#include "console/path_string.h"
#include "console/run_settings.h"
#include "container/format.h"
#include "platform/file.h"
#include "platform/host_name.h"
#include "platform/terminal.h"

namespace trelvan {

void DetectEmbeddedPatch() {
  // Existing files are only ever opened for reading (OpenFile), so the
  // read-only open mode needs no setting here.
  File own_file;
  if (!OpenFile(ProgramPath(), &own_file)) return;
  uint8_t last_bytes[4];
  int64_t size = FileSize(own_file);
  if (size >= 4 && SeekFile(&own_file, size - 4) && ReadFile(&own_file, last_bytes, 4) == 4 &&
      LoadU32(last_bytes) == kContainerMagic) {
    g_settings.patch_name = ProgramPath();
    g_settings.auto_search = true;
    g_settings.embedded_patch = true;
  }
  CloseFile(&own_file);
}

void ShowBanner() {
  ConsoleWrite(
      "Trelvan 2.0c for DOS/Windows3.1 (available for Windows 95/NT, Linux and OS/2)\r\n\r\n"
      "Brings older files and directory trees up to date from a small patch.\r\n\r\n"
      "Free to use and to pass on. Replaced files are kept in a backup directory.\r\n\r\n");
}

void UsageExit(int exit_code) {
  PrintMessage(kUsage);
  PrintMessage(kOptions);
  ExitProcess(exit_code);
}

void ParseCommandLine() {
  g_settings.test_mode = false;
  g_settings.source_path = ".";
  g_settings.destination_path = ".";
  int positional = g_settings.embedded_patch ? 1 : 0;
  for (const std::string& argument : ProgramArguments()) {
    if (!argument.empty() && argument[0] == '-') {
      if (argument == "-h") {
        UsageExit(kExitOk);
      } else if (argument == "--help") {
        PrintMessage(kUsage);
        PrintMessage(kOptions);
        PrintMessage(kLongOptions);
        ExitProcess(kExitOk);
      } else if (argument == "--version") {
        PrintMessage(kVersion);
        ExitProcess(kExitOk);
      } else if (argument == "-t") {
        g_settings.test_mode = true;
      } else if (argument == "-auto") {
        g_settings.auto_search = true;
      } else {
        ShowMessage(kIllegalOption);
        ConsoleWrite(argument + "\".\r\n");
        UsageExit(kExitError);
      }
      continue;
    }
    switch (positional) {
      case 0:
        g_settings.patch_name = argument;
        break;
      case 1:
        g_settings.source_path = argument;
        g_settings.destination_path = argument;
        break;
      case 2:
        g_settings.destination_path = argument;
        break;
      default:
        ShowMessage(kTooManyParameters);
        UsageExit(kExitError);
    }
    ++positional;
  }
  // A typed path must be one this host can name: a long name is as good as
  // an 8.3 one. A self-applying patch's name is the file the system started,
  // whatever the host calls it.
  const bool patch_name_typed = !g_settings.embedded_patch;
  if (!IsHostName(g_settings.source_path) || !IsHostName(g_settings.destination_path) ||
      (patch_name_typed && !IsHostName(g_settings.patch_name))) {
    FatalMessage(kNotDosNamesOnCommandLine);
  }
  // A path is never cut to fit: a cut path could name another file.
  if (g_settings.source_path.size() > kMaxTextLength ||
      g_settings.destination_path.size() > kMaxTextLength ||
      g_settings.patch_name.size() > kMaxTextLength) {
    FatalMessage(kPathTooLong);
  }
}

}  // namespace trelvan
