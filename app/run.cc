#include "app/run.h"

#include "console/messages.h"
#include "console/path_string.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "delta/staging.h"
#include "install/apply.h"
#include "install/checked_results.h"
#include "platform/file.h"
#include "platform/terminal.h"

namespace trelvan {

namespace {

// TMP, else TEMP, else the current directory; an empty value counts as unset.
std::string TempDirectoryValue() {
  for (const char* variable : {"TMP", "TEMP"}) {
    std::string value = GetEnvironment(variable);
    if (!value.empty()) return value;
  }
  return ".";
}

}  // namespace

void SetTempDirectory() {
  const std::string directory = TempDirectoryValue();
  g_temp_directory = ConcatPath(directory, directory.back() == '\\' ? "" : "\\");
}

void RunPatch() {
  OpenPatchContainer();
  SetTempDirectory();
  KeepCheckedResults(!g_settings.test_mode);

  if (g_settings.auto_search) {
    const bool given_path_applies =
        g_settings.source_path != "." && ApplyEntries(true, true);
    if (!given_path_applies) SearchForTarget();
  } else if (!ApplyEntries(true, false)) {
    FatalMessage(kNotApplicable);
  }

  if (g_settings.test_mode) {
    PrintMessage(kApplicable);
  } else {
    PrintMessage(kTestOk);
    // The check above has just passed, so a pass that stops now has met an
    // entry that an earlier one changed; the files are half patched and
    // the run must not end as if it had succeeded.
    if (!ApplyEntries(false, false)) FatalMessage(kNotApplicable);
  }
  PrintMessage(kDone);
  CloseFile(&g_container.patch_file);
}

}  // namespace trelvan
