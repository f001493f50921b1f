/*
 * Writes a patch container through one PatchOutput, in this order: OpenPatchOutput picks the
 * destination, PutFileBytes may copy an applier in front, PutContainerStart writes the header,
 * then entries and PutEndMarker follow, and FinishPatchOutput or AbandonPatchOutput ends the run.
 * Every write goes through PutBytes, which counts bytes in written and only records a failed write
 * in failed. That failure is reported once, at the finish. A file destination is a temporary file
 * renamed into place at the end; a stream destination is written through.
 */
#include "maker/patch_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "maker/lost_input.h"
#include "maker/maker_host.h"

namespace trelvan {

namespace {

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " \"" + path + "\": " + std::strerror(errno);
}

// Writes the bytes of a mapped input through a copy: a byte the input has
// lost then faults in the copy (lost_input.h), where a write straight from
// the mapping would fail as if the patch could not be written.
void PutMappedBytes(PatchOutput* output, std::span<const uint8_t> bytes) {
  // The copy holds at most 64 KiB: 100000 bytes go out as 65536 and then 34464. An empty span
  // makes a zero-sized copy, and the loop never runs.
  std::vector<uint8_t> copy(std::min<size_t>(bytes.size(), size_t{1} << 16));
  for (size_t done = 0; done < bytes.size(); done += copy.size()) {
    const size_t count = std::min(copy.size(), bytes.size() - done);
    std::memcpy(copy.data(), bytes.data() + done, count);
    PutBytes(output, copy.data(), count);
  }
}

void PutPrefixedString(PatchOutput* output, const std::string& text) {
  // The length is stored in one byte, so callers must keep text within 255 bytes.
  uint8_t length = static_cast<uint8_t>(text.size());
  PutBytes(output, &length, 1);
  PutBytes(output, text.data(), text.size());
}

// A pipe or a device has nothing to make durable and no name to give.
bool FinishWrittenThrough(PatchOutput* output, std::string* error) {
  // False if any earlier write failed or the flush fails; standard output is flushed but left
  // open.
  bool ok = !output->failed && std::fflush(output->file) == 0;
  if (!output->standard_output) ok = std::fclose(output->file) == 0 && ok;
  output->file = nullptr;
  if (!ok) *error = SystemError("cannot write", output->final_path);
  return ok;
}

}  // namespace

// Reset first, so that no state from an earlier output carries over.
bool OpenPatchOutput(const std::string& final_path, PatchOutput* output, std::string* error) {
  *output = PatchOutput{};
  output->final_path = final_path;
  PatchDestination destination;
  if (!FindPatchDestination(final_path, &destination, error)) return false;
  // A stream leaves file_path empty, and FinishPatchOutput takes that as the sign to write
  // through.
  if (destination.stream != nullptr) {
    output->file = destination.stream;
    output->standard_output = destination.standard_output;
    return true;
  }
  output->file_path = destination.file_path;
  // CreateUniqueFile fills temporary_path; it stays registered with WatchPatchOutput until finish
  // or abandon passes an empty path.
  output->file = CreateUniqueFile(output->file_path, &output->temporary_path);
  if (output->file == nullptr) {
    *error = SystemError("cannot create", final_path);
    return false;
  }
  WatchPatchOutput(output->temporary_path);
  return true;
}

void PutBytes(PatchOutput* output, const void* bytes, size_t count) {
  if (count == 0) return;
  // written still grows on a short write, and failed is only reported at the finish, so callers
  // need not check each write.
  if (std::fwrite(bytes, 1, count, output->file) != count) output->failed = true;
  output->written += static_cast<int64_t>(count);
}

bool PutFileBytes(PatchOutput* output, const std::string& path, std::string* error) {
  std::FILE* input = std::fopen(path.c_str(), "rb");
  if (input == nullptr) {
    *error = SystemError("cannot read", path);
    return false;
  }
  std::vector<uint8_t> buffer(1 << 16);
  size_t count = 0;
  while ((count = std::fread(buffer.data(), 1, buffer.size(), input)) > 0) {
    PutBytes(output, buffer.data(), count);
  }
  // fread returning 0 means end of file or an error; ferror tells the two apart.
  bool read_failed = std::ferror(input) != 0;
  std::fclose(input);
  if (read_failed) {
    *error = "cannot read \"" + path + "\"";
    return false;
  }
  return true;
}

void PutContainerStart(PatchOutput* output, bool tree_mode, const std::vector<uint8_t>& info,
                       const std::string& backup_name) {
  // Recorded before the header, so the trailer's length covers the header through the trailer but
  // not an applier in front.
  output->container_start = output->written;
  uint8_t header[kPatchHeaderSize] = {};
  StoreU32(kContainerMagic, header);
  StoreU32(kFormatVersion, header + kHeaderVersionOffset);
  // Kind 1 marks a single-file patch.
  header[kHeaderKindOffset] = tree_mode ? kTreeModeKind : 1;
  // Stored in 16 bits, so the info text must stay below 65536 bytes.
  StoreU16(static_cast<uint16_t>(info.size()), header + kHeaderInfoLengthOffset);
  PutBytes(output, header, sizeof header);
  PutBytes(output, info.data(), info.size());
  PutPrefixedString(output, backup_name);
}

// Must match PutPatchedEntry byte for byte. In tree mode, member "A.EXE" adds 1 kind byte, 1
// length byte and 5 name bytes, and each step adds 1 length byte plus its name.
int64_t StoredEntrySize(bool tree_mode, const StoredEntry& entry) {
  bool skips = entry.header.flags & kEntryHasSkipRanges;
  int64_t size = (tree_mode ? 1 + 1 + static_cast<int64_t>(entry.member.size()) : 0) +
                 kEntryHeaderSize + (skips ? kSkipRangeSize : 0);
  for (const StoredStep& step : entry.steps) {
    size += (tree_mode ? 1 + static_cast<int64_t>(step.name.size()) : 0) + kStepRecordSize +
            (skips ? kSkipRangeSize : 0) + StreamBytes(step.streams);
  }
  return size;
}

void PutPatchedEntry(PatchOutput* output, bool tree_mode, const StoredEntry& entry) {
  bool skips = entry.header.flags & kEntryHasSkipRanges;
  if (tree_mode) PutBytes(output, &kPatchedFileEntry, 1);
  uint8_t header[kEntryHeaderSize];
  EncodeEntryHeader(entry.header, header);
  PutBytes(output, header, sizeof header);
  uint8_t range[kSkipRangeSize];
  if (skips) {
    EncodeSkipRange(entry.skip, range);
    PutBytes(output, range, sizeof range);
  }
  if (tree_mode) PutPrefixedString(output, entry.member);
  for (size_t s = 0; s < entry.steps.size(); ++s) {
    const StoredStep& step = entry.steps[s];
    if (tree_mode) PutPrefixedString(output, step.name);
    uint8_t record[kStepRecordSize];
    EncodeStepRecord(step.record, record);
    PutBytes(output, record, sizeof record);
    if (skips) {
      EncodeSkipRange(entry.step_skips[s], range);
      PutBytes(output, range, sizeof range);
    }
    for (const std::vector<uint8_t>& stream : step.streams.stream) {
      PutBytes(output, stream.data(), stream.size());
    }
  }
}

void PutEmbeddedEntry(PatchOutput* output, const std::string& member, const EmbeddedHeader& header,
                      std::span<const uint8_t> data) {
  PutBytes(output, &kEmbeddedFileEntry, 1);
  PutPrefixedString(output, member);
  uint8_t bytes[kEmbeddedHeaderSize];
  EncodeEmbeddedHeader(header, bytes);
  PutBytes(output, bytes, sizeof bytes);
  PutMappedBytes(output, data);
}

void PutEndMarker(PatchOutput* output) { PutBytes(output, &kEndMarker, 1); }

bool FinishPatchOutput(PatchOutput* output, bool executable, std::string* error) {
  // Counts the trailer before it is written. With 5000 bytes written and container_start at 1000,
  // the length is 4000 plus the trailer size.
  int64_t container_length = output->written - output->container_start + kTrailerSize;
  if (container_length > UINT32_MAX) {
    *error = "the patch would be larger than 4 GiB, more than a container can hold";
    AbandonPatchOutput(output);
    return false;
  }
  uint8_t trailer[kTrailerSize];
  StoreU32(static_cast<uint32_t>(container_length), trailer);
  StoreU32(kContainerMagic, trailer + 4);
  PutBytes(output, trailer, sizeof trailer);
  if (output->file_path.empty()) return FinishWrittenThrough(output, error);
  // The file is closed even when syncing failed, so the handle never leaks.
  bool ok = !output->failed && SyncToDisk(output->file);
  ok = std::fclose(output->file) == 0 && ok;
  output->file = nullptr;
  if (ok) ok = SetPatchPermissions(output->temporary_path, executable);
  if (!ok) {
    *error = SystemError("cannot write", output->final_path);
    AbandonPatchOutput(output);
    return false;
  }
  // Renamed only after the data is synced and the permissions are set, so the patch name never
  // shows a partial file.
  if (!ReplaceWithRename(output->temporary_path, output->file_path)) {
    *error = SystemError("cannot create", output->final_path);
    AbandonPatchOutput(output);
    return false;
  }
  // Cleared so that a later AbandonPatchOutput cannot discard the file that now carries the patch
  // name.
  WatchPatchOutput("");
  output->temporary_path.clear();
  return true;
}

void AbandonPatchOutput(PatchOutput* output) {
  // Standard output is never closed here, and a written-through output keeps what it already
  // received.
  if (output->file != nullptr && !output->standard_output) std::fclose(output->file);
  output->file = nullptr;
  WatchPatchOutput("");
  if (!output->temporary_path.empty()) DiscardFile(output->temporary_path.c_str());
  output->temporary_path.clear();
}

}  // namespace trelvan
