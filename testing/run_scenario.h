// Patches and runs for the tests of the whole run: real steps from an old
// content to a new one, and runs of the real binary whose disks are
// temporary trees, so that a search never leaves them.
#ifndef TRELVAN_TESTING_RUN_SCENARIO_H_
#define TRELVAN_TESTING_RUN_SCENARIO_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "testing/container_writer.h"
#include "testing/scratch_directory.h"
#include "testing/step_encoder.h"
#include "testing/terminal_harness.h"

namespace trelvan {

// The stamp every patched and embedded file of these patches carries:
// 2001-02-03 04:05:06, local time.
inline constexpr uint16_t kScenarioDate = ((2001 - 1980) << 9) | (2 << 5) | 3;
inline constexpr uint16_t kScenarioTime = (4 << 11) | (5 << 5) | (6 / 2);
time_t ScenarioStampTime();

// The range checksum of bytes with nothing left out.
uint32_t ChecksumOf(const std::string& bytes);

// The container step of an encoded step that starts from source_bytes (its
// size and checksum). name: the step's source in tree mode, empty for the
// member itself.
StepLayout StepFromEncoded(const EncodedStep& encoded, const std::string& source_bytes,
                           const std::string& name = "");

// A step that turns old_bytes into new_bytes (source size and checksum of
// old_bytes, the new bytes as literals). name: the step's source in tree
// mode, empty for the member itself.
StepLayout StepFrom(const std::string& old_bytes, const std::string& new_bytes,
                    const std::string& name = "");

// A patched-file entry with one step from old_bytes to new_bytes.
EntryLayout PatchedFile(const std::string& member_name, const std::string& old_bytes,
                        const std::string& new_bytes);
// A patched-file entry whose chain takes each version to the next one.
EntryLayout PatchedChain(const std::string& member_name, const std::vector<std::string>& versions);
// A patched-file entry whose one step copies the whole old version from it
// and adds "!": its decoding reads every byte of the old version.
EntryLayout CopyingEntry(const std::string& member_name, const std::string& old_bytes);
EntryLayout StampedEmbeddedFile(const std::string& member_name, const std::string& data);

// A run of the real binary in working_directory (a name inside dir) with
// the given arguments. Drive C: is dir's "C" folder and no other drive
// exists; TMP is dir's "TMP" folder and TEMP is unset. Both folders are
// made. A key is typed at the key wait after the info text; answers is
// typed, one key per yes/no question, after each question.
ProgramRun DiskRun(const ScratchDirectory& dir, const std::string& working_directory,
                   std::vector<std::string> arguments, const std::string& answers = "");

// Names of the files left in a host directory (not below it).
std::vector<std::string> FilesIn(const std::string& host_directory);

}  // namespace trelvan

#endif  // TRELVAN_TESTING_RUN_SCENARIO_H_
