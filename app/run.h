// The run driver and the automatic target search.
#ifndef TRELVAN_APP_RUN_H_
#define TRELVAN_APP_RUN_H_

#include <string>

namespace trelvan {

// Opens the container, sets the temp directory, settles the target (check
// or search), then reports the test or applies the patch.
void RunPatch();

// Sets g_temp_directory from TMP, TEMP or ".", ending it with "\".
void SetTempDirectory();

// Walks the current directory and drives C: to Z: for a place where the
// patch applies, asking the user about each; returns with source and
// destination set to the accepted one, or ends with fatal message 17.
void SearchForTarget();

// One level of the walk; true when a candidate in or below path was
// accepted.
bool ScanDirectory(const std::string& path, int depth, int shown_length);

// Asks whether to patch path; true only for the key "y".
bool ConfirmTarget(const std::string& path);

}  // namespace trelvan

#endif  // TRELVAN_APP_RUN_H_
