/*
 * Checks BuildContainer against containers spelled out by hand. Header and Trailer rebuild the
 * fixed parts: the magic, the version bytes, the kind, 65 zero bytes for the reserved byte and the
 * 64-byte block, and a little-endian info length. The trailer is a little-endian length followed
 * by the magic. The tests cover a tree container with both entry kinds and skip ranges, the
 * single-file form, and both kinds of cut.
 */
#include "testing/container_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace trelvan {
namespace {

using namespace std::string_literals;

std::string Header(uint8_t kind, uint16_t info_length) {
  std::string header = "\x43\x84\x7F\x3E"s + "\xBE\0\0\0"s;
  header += static_cast<char>(kind);
  header += std::string(65, '\0');
  header += static_cast<char>(info_length & 0xFF);
  header += static_cast<char>(info_length >> 8);
  return header;
}

std::string Trailer(uint32_t length) {
  std::string trailer(4, '\0');
  for (int i = 0; i < 4; ++i) trailer[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
  return trailer + "\x43\x84\x7F\x3E"s;
}

TEST(ContainerWriterTest, TreeContainerByteForByte) {
  StepLayout step{.name = "OLD.DAT", .streams = {"ab", "", "c", "", "d"}};
  EntryLayout patched = PatchedEntry("SUB\\NEW.DAT", {step});
  patched.header.new_crc = 0x11223344;
  patched.header.flags = kEntryHasSkipRanges;
  patched.skip = {5, 6};
  patched.steps[0].skip = {7, 8};
  ContainerLayout layout{.info_text = "Hi",
                         .backup_directory = "BAK",
                         .entries = {patched, EmbeddedEntry("E.TXT", "xyz")},
                         .before = "MZ"};
  // The tree body in write order is the header, the info text and the backup name. Then comes
  // entry kind 1 with its 16-byte header holding the CRC, one step and the skip flag, followed by
  // the entry range, the member name and the step name. Next are the 32-byte record with stream
  // lengths 2, 0, 1, 0, 1, the step range and the joined streams.
  std::string body = Header(2, 2) + "Hi" + "\x03" "BAK" +
                     // patched-file entry
                     "\x01" + "\x44\x33\x22\x11" + std::string(8, '\0') + "\x01\0\x01\0"s +
                     "\x05\0\0\0\x06\0\0\0"s + "\x0B" "SUB\\NEW.DAT" +
                     "\x07" "OLD.DAT" + std::string(8, '\0') +
                     "\x02\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\x01\0\0\0"s + std::string(4, '\0') +
                     "\x07\0\0\0\x08\0\0\0"s + "abcd" +
                     // embedded-file entry, then the end marker
                     "\x02\x05" "E.TXT" + "\x03\0\0\0\0\0\0\0"s + "xyz" + "\0"s;
  ContainerImage image = BuildContainer(layout);
  EXPECT_EQ(image.bytes, "MZ" + body + Trailer(static_cast<uint32_t>(body.size() + 8)));
  EXPECT_EQ(image.container_offset, 2u);
  ASSERT_FALSE(image.fields.empty());
  EXPECT_EQ(image.fields.front().label, "header");
  // Field ends count from the header and not from the file, so the leading "MZ" does not shift
  // them.
  EXPECT_EQ(image.fields.front().end, 76u);
  EXPECT_EQ(image.fields.back().label, "trailer");
  EXPECT_EQ(image.fields.back().end, body.size() + 8);
}

TEST(ContainerWriterTest, SingleFileEntryHasNoKindByteNamesOrEndMarker) {
  ContainerLayout layout{.kind = 0,
                         .entries = {PatchedEntry("IGNORED", {StepLayout{.name = "X"}})}};
  // Only the zero length byte of the empty backup name comes before the 16-byte entry header,
  // whose step count of 1 is filled in. Neither "IGNORED" nor "X" is written.
  std::string body = Header(0, 0) + "\0"s + std::string(12, '\0') + "\x01\0\0\0"s +
                     std::string(32, '\0');
  EXPECT_EQ(ContainerBytes(layout), body + Trailer(static_cast<uint32_t>(body.size() + 8)));
}

TEST(ContainerWriterTest, CutsKeepTheTrailerOrNot) {
  ContainerLayout layout{.info_text = "12345", .cut_body_at = 80};
  // A cut at 80 keeps the 76 header bytes and "1234". The trailer then counts those 80 bytes plus
  // its own 8, giving 88.
  EXPECT_EQ(ContainerBytes(layout), Header(2, 5) + "1234" + Trailer(88));
  ContainerLayout whole_file{.cut_file_at = 10};
  EXPECT_EQ(ContainerBytes(whole_file), Header(2, 0).substr(0, 10));
}

}  // namespace
}  // namespace trelvan
