// Makes a patch from one byte string to another with the maker, applies it
// with the applier's whole run to a copy of the first, and requires the
// second exactly, with nothing left in the temp directory. The input is
//
//   u8 options (bit 0: the patch made smallest as it is stored),
//   u16 length of the first string, then the first string and the second,
//
// the length taken modulo one more than the bytes left. Any other outcome
// aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "container/format.h"
#include "maker/fuzz_patch.h"
#include "testing/fuzz_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelvan;
  if (size < 3) return 0;
  const bool small_raw = (data[0] & 1) != 0;
  const size_t first_length = LoadU16(data + 1) % (size - 3 + 1);
  const std::span<const uint8_t> first(data + 3, first_length);
  const std::span<const uint8_t> second(first.data() + first_length, size - 3 - first_length);
  // A single file that is already its new version has nothing to patch.
  if (std::equal(first.begin(), first.end(), second.begin(), second.end())) return 0;

  ClearFuzzDirectory();
  WriteFuzzFile("OLD.BIN", first);
  WriteFuzzFile("NEW.BIN", second);
  MakeFuzzPatch("OLD.BIN", "NEW.BIN", false, small_raw);
  WriteFuzzFile("T.BIN", first);
  if (!RunApplier("P.PAT", "T.BIN", false, "TMP")) FuzzFailure("the patch did not apply");
  const std::vector<uint8_t> result = ReadFuzzFile("T.BIN");
  if (!std::equal(result.begin(), result.end(), second.begin(), second.end())) {
    FuzzFailure("the patched file is not the second string");
  }
  return 0;
}
