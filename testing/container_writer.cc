/*
 * Builds patch containers byte for byte from a ContainerLayout. BuildContainer writes the header,
 * the info text and the backup directory name, lets WriteEntries add the entries, then appends the
 * trailer. Every write goes through one BodyWriter, which keeps the body and, for each labelled
 * field, the offset where that field ends. Lengths and counts come from the layout's strings and
 * vectors unless the layout keeps its own. The body cut is applied before the trailer and the file
 * cut last.
 */
#include "testing/container_writer.h"

#include <fstream>
#include <stdexcept>
#include <utility>

namespace trelvan {

namespace {

// Appends fields to the container body and notes where each ends.
class BodyWriter {
 public:
  // A field's end is the body size after the append, so ends are counted from the first header
  // byte and rise in write order.
  void Bytes(const std::string& label, const void* data, size_t size) {
    body_.append(static_cast<const char*>(data), size);
    fields_.push_back({label, body_.size()});
  }
  void Text(const std::string& label, const std::string& text) {
    Bytes(label, text.data(), text.size());
  }
  void Byte(const std::string& label, uint8_t value) { Bytes(label, &value, 1); }
  void U16(const std::string& label, uint16_t value) {
    uint8_t bytes[2];
    StoreU16(value, bytes);
    Bytes(label, bytes, sizeof bytes);
  }
  void U32(const std::string& label, uint32_t value) {
    uint8_t bytes[4];
    StoreU32(value, bytes);
    Bytes(label, bytes, sizeof bytes);
  }
  // One length byte, then the characters; a name longer than 255 keeps its
  // first 255 characters.
  void Name(const std::string& label, const std::string& name) {
    // Two fields are recorded, the length byte and then the characters. A 300-character name
    // writes length 255 and its first 255 characters.
    std::string kept = name.substr(0, 255);
    Byte(label + " length", static_cast<uint8_t>(kept.size()));
    Text(label, kept);
  }

  std::string& body() { return body_; }
  std::vector<ContainerField>& fields() { return fields_; }

 private:
  std::string body_;
  std::vector<ContainerField> fields_;
};

void WriteHeader(const ContainerLayout& layout, BodyWriter* out) {
  // The header starts all zero, so anything the layout leaves unset stays zero, including the
  // bytes after a short header_block.
  uint8_t header[kPatchHeaderSize] = {};
  StoreU32(layout.header_magic, header);
  StoreU32(layout.version, header + kHeaderVersionOffset);
  header[kHeaderKindOffset] = layout.kind;
  header[kHeaderKindOffset + 1] = layout.reserved;
  // The block is cut to 64 bytes and always copied from byte 10 of the header.
  std::string block = layout.header_block.substr(0, 64);
  std::copy(block.begin(), block.end(), header + 10);
  // Unless given by hand, the info length matches info_text. A test can set a length that
  // disagrees with the text that follows.
  uint16_t info_length =
      layout.info_length.value_or(static_cast<uint16_t>(layout.info_text.size()));
  StoreU16(info_length, header + kHeaderInfoLengthOffset);
  out->Bytes("header", header, sizeof header);
}

void WriteStep(const StepLayout& step, const std::string& label, bool tree_mode, bool skip_ranges,
               BodyWriter* out) {
  if (tree_mode) out->Name(label + " name", step.name);
  StepRecord record = step.record;
  // The record's stream lengths come from the streams' sizes unless keep_stream_lengths keeps the
  // record's own.
  if (!step.keep_stream_lengths) {
    for (int k = 0; k < kStreamCount; ++k) {
      record.stream_length[k] = static_cast<uint32_t>(step.streams[k].size());
    }
  }
  uint8_t bytes[kStepRecordSize];
  EncodeStepRecord(record, bytes);
  out->Bytes(label + " record", bytes, sizeof bytes);
  // The step's skip range follows its record only when the entry's flags ask for skip ranges. The
  // streams then follow in index order with nothing between them.
  if (skip_ranges) {
    uint8_t range[kSkipRangeSize];
    EncodeSkipRange(step.skip, range);
    out->Bytes(label + " skip range", range, sizeof range);
  }
  for (int k = 0; k < kStreamCount; ++k) {
    out->Text(label + " stream " + std::to_string(k), step.streams[k]);
  }
}

void WritePatchedEntry(const EntryLayout& entry, const std::string& label, bool tree_mode,
                       BodyWriter* out) {
  EntryHeader header = entry.header;
  // The step count comes from the number of steps unless keep_step_count keeps the header's value.
  if (!entry.keep_step_count) header.step_count = static_cast<uint16_t>(entry.steps.size());
  uint8_t bytes[kEntryHeaderSize];
  EncodeEntryHeader(header, bytes);
  out->Bytes(label + " header", bytes, sizeof bytes);
  // The flag is read from the header as written. Setting it gives one range after the entry header
  // and one after each step record.
  bool skip_ranges = (header.flags & kEntryHasSkipRanges) != 0;
  if (skip_ranges) {
    uint8_t range[kSkipRangeSize];
    EncodeSkipRange(entry.skip, range);
    out->Bytes(label + " skip range", range, sizeof range);
  }
  // In tree mode the member name comes after the entry's skip range. In single-file mode no name
  // is written.
  if (tree_mode) out->Name(label + " member name", entry.member_name);
  for (size_t s = 0; s < entry.steps.size(); ++s) {
    WriteStep(entry.steps[s], label + " step " + std::to_string(s + 1), tree_mode, skip_ranges,
              out);
  }
}

// Only tree mode writes embedded entries. The member name comes first, then the embedded header
// with data_length taken from data unless kept, then the data itself.
void WriteEmbeddedEntry(const EntryLayout& entry, const std::string& label, BodyWriter* out) {
  out->Name(label + " member name", entry.member_name);
  EmbeddedHeader header = entry.embedded;
  if (!entry.keep_data_length) header.data_length = static_cast<uint32_t>(entry.data.size());
  uint8_t bytes[kEmbeddedHeaderSize];
  EncodeEmbeddedHeader(header, bytes);
  out->Bytes(label + " embedded header", bytes, sizeof bytes);
  out->Text(label + " data", entry.data);
}

void WriteEntries(const ContainerLayout& layout, BodyWriter* out) {
  bool tree_mode = layout.kind == kTreeModeKind;
  for (size_t e = 0; e < layout.entries.size(); ++e) {
    const EntryLayout& entry = layout.entries[e];
    std::string label = "entry " + std::to_string(e + 1);
    // Outside tree mode every entry is written as a patched file, whatever its kind, with no kind
    // byte and no names.
    if (!tree_mode) {
      WritePatchedEntry(entry, label, false, out);
      continue;
    }
    out->Byte(label + " kind", entry.kind);
    // A kind that is neither patched nor embedded writes its kind byte alone, which is what
    // RawKindEntry gives.
    if (entry.kind == kPatchedFileEntry) WritePatchedEntry(entry, label, true, out);
    if (entry.kind == kEmbeddedFileEntry) WriteEmbeddedEntry(entry, label, out);
  }
  if (tree_mode && layout.end_marker) out->Byte("end marker", kEndMarker);
}

}  // namespace

EntryLayout PatchedEntry(const std::string& member_name, std::vector<StepLayout> steps) {
  EntryLayout entry;
  entry.kind = kPatchedFileEntry;
  entry.member_name = member_name;
  entry.steps = std::move(steps);
  return entry;
}

EntryLayout EmbeddedEntry(const std::string& member_name, const std::string& data) {
  EntryLayout entry;
  entry.kind = kEmbeddedFileEntry;
  entry.member_name = member_name;
  entry.data = data;
  return entry;
}

EntryLayout RawKindEntry(uint8_t kind) {
  EntryLayout entry;
  entry.kind = kind;
  return entry;
}

ContainerImage BuildContainer(const ContainerLayout& layout) {
  BodyWriter out;
  WriteHeader(layout, &out);
  out.Text("info text", layout.info_text);
  out.Name("backup directory", layout.backup_directory);
  WriteEntries(layout, &out);

  std::string& body = out.body();
  std::vector<ContainerField>& fields = out.fields();
  // The cut drops every field that ends past it, including a field cut in half. With a 76-byte
  // header and a five-byte info text, a cut at 80 keeps four text bytes and drops the info text
  // field.
  if (layout.cut_body_at && *layout.cut_body_at < body.size()) {
    body.resize(*layout.cut_body_at);
    std::erase_if(fields, [&](const ContainerField& field) { return field.end > body.size(); });
  }
  // The default length counts the kept body and the trailer, but not the bytes of before.
  uint32_t length =
      layout.container_length.value_or(static_cast<uint32_t>(body.size() + kTrailerSize));
  uint8_t trailer[kTrailerSize];
  StoreU32(length, trailer);
  StoreU32(layout.trailer_magic, trailer + 4);
  // The trailer goes into the same body string, so body now holds it and it is the last recorded
  // field.
  out.Bytes("trailer", trailer, sizeof trailer);

  ContainerImage image;
  image.container_offset = layout.before.size();
  image.bytes = layout.before + body;
  // This cut applies to the whole file, before included, and can remove the trailer. The field
  // list is not trimmed to match it.
  if (layout.cut_file_at && *layout.cut_file_at < image.bytes.size()) {
    image.bytes.resize(*layout.cut_file_at);
  }
  image.fields = std::move(fields);
  return image;
}

std::string ContainerBytes(const ContainerLayout& layout) { return BuildContainer(layout).bytes; }

// A failed open and a failed write both leave the stream failed, so the one check after the write
// catches either.
void WriteContainer(const std::string& host_path, const ContainerLayout& layout) {
  std::string bytes = ContainerBytes(layout);
  std::ofstream file(host_path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + host_path);
}

}  // namespace trelvan
