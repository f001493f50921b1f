#include "delta/control_number.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/file.h"
#include "testing/in_process.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// Bits given as text ("0110"), packed from bit 0 of the first byte on.
std::vector<uint8_t> PackBits(const std::string& bits) {
  std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') bytes[i / 8] = static_cast<uint8_t>(bytes[i / 8] | (1 << (i % 8)));
  }
  return bytes;
}

struct StreamContent {
  int32_t limit;
  std::string sign_bits;
  std::string flag_bits;
  std::vector<uint8_t> control;
};

class ControlNumberTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (File& file : files_) CloseFile(&file);
  }

  void Load(const StreamContent& content) {
    Open("SIGN", PackBits(content.sign_bits), 0);
    Open("FLAG", PackBits(content.flag_bits), 1);
    Open("CONTROL", content.control, 2);
    reader_ = ControlReader();
    reader_.sign.stream = &streams_[0];
    reader_.flag.stream = &streams_[1];
    reader_.control = &streams_[2];
    reader_.control_bytes_left = static_cast<int32_t>(content.control.size());
    reader_.output_size_limit = content.limit;
  }

  // Stream k reads the whole file name, holding bytes.
  void Open(const std::string& name, const std::vector<uint8_t>& bytes, int k) {
    CloseFile(&files_[k]);
    dir_.Write(name, std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(OpenFile(dir_.Dos(name), &files_[k]));
    OpenStream(&files_[k], 0, FileSize(files_[k]), 2, &streams_[k]);
  }

  ScratchDirectory dir_;
  File files_[3];
  StreamCursor streams_[3];
  ControlReader reader_;
};

struct NumberCase {
  StreamContent content;
  int32_t value;
};

// Each case holds exactly the bits and bytes its number needs: taking fewer
// leaves a bit index or byte count behind, taking more runs a stream dry.
TEST_F(ControlNumberTest, NumbersTakeExactlyTheBitsAndBytesTheLimitAllows) {
  const NumberCase cases[] = {
      {{255, "0", "", {0xC8}}, 200},
      {{255, "1", "", {0xFF}}, -255},
      {{-1, "0", "", {0xFF}}, 255},  // the limit compares signed
      {{256, "00", "", {0xC8}}, 200},  // second-byte bit stored for one byte too
      {{256, "01", "", {0x01, 0x02}}, 258},
      {{65535, "01", "", {0xFF, 0xFF}}, 65535},
      {{65536, "00", "", {0x05}}, 5},  // one byte: no flag bit
      {{65536, "01", "0", {0x01, 0x02}}, 258},
      {{65536, "11", "1", {0x01, 0x02, 0x03}}, -66051},
      {{16777215, "01", "1", {0xFF, 0xFF, 0xFF}}, 16777215},  // no fourth-byte bit
      {{16777216, "01", "10", {0x01, 0x02, 0x03}}, 66051},
      {{16777216, "01", "11", {0x01, 0x00, 0x00, 0x00}}, 16777216},
      {{16777216, "11", "11", {0x7F, 0xFF, 0xFF, 0xFF}}, -INT32_MAX},
      {{16777216, "01", "11", {0x80, 0x00, 0x00, 0x00}}, INT32_MIN},
      // The worked example: limit 125104.
      {{125104, "01", "0", {0x01, 0x02}}, 258},
      {{125104, "11", "0", {0x01, 0x02}}, -258},
      {{125104, "00", "", {0x05}}, 5},
      {{125104, "10", "", {0x00}}, 0},  // negative zero
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.content.limit) + " sign " + c.content.sign_bits +
                 " flag " + c.content.flag_bits);
    Load(c.content);
    int32_t value = 0;
    ASSERT_EQ(FatalOutput([&] { value = ReadControlNumber(&reader_); }), "<no fatal exit>");
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(reader_.control_bytes_left, 0);
    EXPECT_EQ(reader_.sign.bit_index, static_cast<int>(c.content.sign_bits.size()));
    EXPECT_EQ(reader_.flag.bit_index, static_cast<int>(c.content.flag_bits.size()));
  }
}

TEST_F(ControlNumberTest, BitsComeFromBitZeroOnAndTheNinthFromTheSecondByte) {
  Load({255, "", "", {}});
  Open("BITS", {0x05, 0x02}, 0);
  std::string bits;
  for (int i = 0; i < 16; ++i) bits += ReadSignBit(&reader_) ? '1' : '0';
  EXPECT_EQ(bits, "1010000001000000");
  EXPECT_EQ(reader_.sign.bit_index, 0);
}

// A control stream longer than its count still ends at the count: the
// count, not the file, tells the decoder when the stream is done.
TEST_F(ControlNumberTest, EveryControlByteLowersTheCount) {
  Load({16777216, "0100", "11", {0x01, 0x00, 0x00, 0x00, 0x07}});
  EXPECT_EQ(ReadControlNumber(&reader_), 16777216);
  EXPECT_EQ(reader_.control_bytes_left, 1);
  EXPECT_EQ(ReadControlNumber(&reader_), 7);
  EXPECT_EQ(reader_.control_bytes_left, 0);
  uint8_t byte;
  EXPECT_FALSE(ReadControlByte(&reader_, &byte));
  EXPECT_EQ(reader_.control_bytes_left, 0);
}

struct ErrorCase {
  StreamContent content;
  const char* console;
};

TEST_F(ControlNumberTest, StreamsRunningDryAreInternalErrors) {
  const ErrorCase cases[] = {
      {{255, "", "", {0x01}}, "Internal error occured! (code 30)!\r\n"},
      {{65536, "01", "", {0x01, 0x02}}, "Internal error occured! (code 30)!\r\n"},
      {{255, "0", "", {}}, "Internal error occured! (code 40)!\r\n"},
      {{256, "01", "", {0x01}}, "Internal error occured! (code 41)!\r\n"},
      {{65536, "01", "1", {0x01, 0x02}}, "Internal error occured! (code 42)!\r\n"},
      {{16777216, "01", "11", {0x01, 0x02, 0x03}}, "Internal error occured! (code 43)!\r\n"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.content.limit) + " sign " + c.content.sign_bits +
                 " flag " + c.content.flag_bits);
    Load(c.content);
    EXPECT_EQ(FatalOutput([&] { ReadControlNumber(&reader_); }), c.console);
  }
}

}  // namespace
}  // namespace trelvan
