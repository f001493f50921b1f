// An input mapped into memory can lose bytes under the run: another program
// shortens the file, or its disk fails. Reading such a byte makes the host
// raise a fault (SIGBUS, EXCEPTION_IN_PAGE_ERROR) on whichever thread reads
// it. A fault in a watched input ends the run at once: the patch being
// written is removed, and the message names the input, as for any input
// that cannot be read.
#ifndef TRELVAN_MAKER_LOST_INPUT_H_
#define TRELVAN_MAKER_LOST_INPUT_H_

#include <cstdint>
#include <span>
#include <string>

namespace trelvan {

// The inputs that can be watched at once: more than a run maps at a time
// (every version of a file, and a file it is compared with).
inline constexpr int kWatchedInputs = 64;

// Watches the mapped bytes of the input at path (the name the message
// gives). False when kWatchedInputs are watched already, or the host cannot
// catch the fault.
bool WatchInput(std::span<const uint8_t> bytes, const std::string& path);

// Stops watching the input mapped at data, before it is unmapped.
void UnwatchInput(const uint8_t* data);

// The temporary file of the patch being written, removed when a fault ends
// the run; an empty path for none.
void WatchPatchOutput(const std::string& temporary_path);

// The host's fault handler calls this with the address of the byte that
// could not be read, on the thread that read it; it uses only what a signal
// handler may. It returns when no watched input holds the address, and
// otherwise ends the run with kExitFailure.
void EndRunIfInputLost(const void* address);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_LOST_INPUT_H_
