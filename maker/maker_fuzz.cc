// Makes a patch from one byte string to another with the maker, applies it
// with the applier's whole run to a copy of the first, and requires the
// second exactly, with nothing left in the temp directory. The input is
//
//   u8 options (bit 0: the patch made smallest as it is stored),
//   u16 length of the first string, then the first string and the second,
//
// the length taken modulo one more than the bytes left. Any other outcome
// aborts.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "container/format.h"
#include "maker/patch_maker.h"
#include "testing/fuzz_run.h"

namespace trelvan {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  fprintf(stderr, "maker_fuzz: %s\n", what.c_str());
  abort();
}

}  // namespace
}  // namespace trelvan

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
  MakerSettings settings;
  settings.output = FuzzPath("P.PAT");
  settings.inputs = {FuzzPath("OLD.BIN"), FuzzPath("NEW.BIN")};
  settings.goal = small_raw ? PatchGoal::kSmallRaw : PatchGoal::kSmallCompressed;
  std::string error;
  if (!MakePatch(settings, &error)) Fail("no patch made: " + error);

  WriteFuzzFile("T.BIN", first);
  std::filesystem::create_directory(FuzzPath("TMP"));
  if (!RunApplier("P.PAT", "T.BIN", false, "TMP")) Fail("the patch did not apply");
  const std::vector<uint8_t> result = ReadFuzzFile("T.BIN");
  if (!std::equal(result.begin(), result.end(), second.begin(), second.end())) {
    Fail("the patched file is not the second string");
  }
  if (!std::filesystem::is_empty(FuzzPath("TMP"))) Fail("files left in the temp directory");
  return 0;
}
