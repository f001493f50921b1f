// The progress bar of long work, on standard error when that is a terminal.
#ifndef TRELVAN_MAKER_PROGRESS_H_
#define TRELVAN_MAKER_PROGRESS_H_

#include <cstdint>

namespace trelvan {

// Starts a bar for total units of work; shown only when enabled.
void StartProgress(int64_t total, bool enabled);

// Marks the start of a piece of work that begins after done units.
void SetProgressBase(int64_t done);

// Reports the units done in the current piece; any thread may report, and
// the bar never goes back.
void ReportProgress(int64_t done_in_piece);

// Clears the bar's line.
void EndProgress();

// Clears the bar's line, where a bar is shown, from a fault handler that
// ends the process (lost_input.h).
void ClearProgressAtOnce();

}  // namespace trelvan

#endif  // TRELVAN_MAKER_PROGRESS_H_
