// Whole runs of the applier inside a fuzz target: files in a directory of
// the process's own on a memory file system, and runs whose end, when a
// failure ends them, comes back to the caller.
#ifndef TRELVAN_TESTING_FUZZ_RUN_H_
#define TRELVAN_TESTING_FUZZ_RUN_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace trelvan {

// The host path of a directory of this process's own, made at the first
// call: on /dev/shm where it is there, so that files cost no disk, else in
// /tmp; it is removed when the process exits. Files larger than 8 MiB
// cannot be written in the process from then on (a write fails as on a
// full disk).
const std::string& FuzzDirectory();

// FuzzDirectory() + "/" + name.
std::string FuzzPath(const std::string& name);

// Writes the file at FuzzPath(name), making its directories; aborts when
// it cannot.
void WriteFuzzFile(const std::string& name, std::span<const uint8_t> bytes);

// The bytes of the file at FuzzPath(name); aborts when it cannot be read.
std::vector<uint8_t> ReadFuzzFile(const std::string& name);

// Reports what went wrong on standard error and aborts, for the fuzzer to
// keep the input.
[[noreturn]] void FuzzFailure(const std::string& what);

// Closes every file under the fuzz directory that the process holds open
// (a run that a failure ended leaves its files open, as the process would
// have ended with them), then removes everything in the directory.
void ClearFuzzDirectory();

// Runs the patch at FuzzPath(patch) on the target at FuzzPath(target) as
// "trelvan [-t] PATCH TARGET" does after its start-up, with no terminal and
// TMP naming FuzzPath(temp), a directory made for the run. True when the
// run completed ("Done."), false when a failure ended it. FuzzFailure when
// the run left anything in the temp directory.
bool RunApplier(const std::string& patch, const std::string& target, bool test_mode,
                const std::string& temp);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_FUZZ_RUN_H_
