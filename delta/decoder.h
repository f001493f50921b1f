// The delta decoder: one step of a version chain.
#ifndef TRELVAN_DELTA_DECODER_H_
#define TRELVAN_DELTA_DECODER_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "container/format.h"
#include "delta/checksum.h"
#include "delta/source_view.h"
#include "platform/file.h"

namespace trelvan {

// Rebuilds the next version from source_path and the step's five streams at
// stream_position in the patch file, into a new temporary file whose name it
// puts in *output_path. The output has the host permissions of the source.
//
// With verify_source, a source whose size or range checksum (over skip)
// differs from the record returns false. With missing_source_allowed, a
// source that cannot be opened returns false; without it that is fatal
// message 6. On false nothing was created and *output_path is unchanged.
// expected_output_size sizes the control numbers and bounds the output: a
// step that would write more is a failed write (fatal message 1). Every
// other failure is fatal. On true the patch file stands right after the
// step's streams. The streams are read straight from the patch file; a
// patch file too short for them is fatal message 8.
//
// output_checksum, when given, is continued over every byte written to the
// output, so that the caller can verify it without reading it again. The
// output is written (and checksummed) behind the decoding, on a thread of
// its own; both are done when ApplyStep returns.
//
// With unnamed_output given, the output is a file without a name where the
// host allows, left open in *unnamed_output with its buffer written out, and
// *output_path is emptied; where that cannot be, the output is a temporary
// file as without it, and *unnamed_output stays closed. With place
// kBesideTarget it is made where it will be installed: in the directory of
// beside (see CreateUnnamedFile), where its file system has room for it,
// and its write-back to the disk is started as it is written. With
// kTempDirectory it is made in the temp directory, for a result that is
// checked and then dropped: as a temporary file would be (fatal message 1
// when the temp directory is known to have no room for it), but with no
// name to find, create or delete, and without the source's permissions.
// An unnamed file already open in *unnamed_output (one made so before) is
// emptied and written again instead of a new one.
//
// opened_source, when given and open, is the file at source_path opened
// already, with what its view has mapped or read of it: the step reads it
// instead of opening the path again, and it is closed once the step is done
// with it.
enum class UnnamedPlace { kBesideTarget, kTempDirectory };
bool ApplyStep(const StepRecord& record, uint32_t stream_position,
               const std::string& source_path, std::string* output_path,
               bool verify_source, bool missing_source_allowed,
               uint32_t expected_output_size, SkipRange skip,
               RunningChecksum* output_checksum = nullptr,
               const std::string& beside = std::string(), File* unnamed_output = nullptr,
               UnnamedPlace place = UnnamedPlace::kBesideTarget,
               OpenSource* opened_source = nullptr);

// Decodes the step as ApplyStep does, wholly in memory and on this thread:
// from a source of the given bytes and the step's five streams at the start
// of streams into *output, gathered in pieces of piece_size bytes (clamped
// to what ApplyStep uses at most), so that small pieces take the ways
// through the decoding that a large output takes. The output holds at most
// output_room bytes: more is a failed write, as on a full disk. Failures
// are fatal with ApplyStep's messages; a streams buffer too short for the
// streams is fatal message 8.
void DecodeStepInMemory(const StepRecord& record, std::span<const uint8_t> source,
                        std::span<const uint8_t> streams, uint32_t expected_output_size,
                        int32_t piece_size, size_t output_room, std::vector<uint8_t>* output);

}  // namespace trelvan

#endif  // TRELVAN_DELTA_DECODER_H_
