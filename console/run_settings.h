// The run settings: what the command line (or an appended container) asked
// for. Written during start-up; the target search may later replace the
// source and destination paths. Every other part only reads them.
#ifndef TRELVAN_CONSOLE_RUN_SETTINGS_H_
#define TRELVAN_CONSOLE_RUN_SETTINGS_H_

#include <string>

namespace trelvan {

struct RunSettings {
  std::string patch_name;               // %p
  std::string source_path = ".";        // %s
  std::string destination_path = ".";
  bool test_mode = false;
  bool auto_search = false;
  bool embedded_patch = false;
};

extern RunSettings g_settings;

}  // namespace trelvan

#endif  // TRELVAN_CONSOLE_RUN_SETTINGS_H_
