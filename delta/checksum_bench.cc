// Speed of the range checksum: over memory, and over a file that sits in the
// page cache (the way the target search and the verification meet it).
#include <benchmark/benchmark.h>

#include <string>

#include "delta/checksum.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

std::string Noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t seed = 1;
  for (char& c : bytes) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return bytes;
}

void BM_Crc32UpdateInMemory(benchmark::State& state) {
  const std::string bytes = Noise(static_cast<size_t>(state.range(0)));
  uint32_t value = 0xFFFFFFFFu;
  for (auto _ : state) {
    value = Crc32Update(value, bytes.data(), static_cast<int32_t>(bytes.size()));
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32UpdateInMemory)->Arg(4 << 10)->Arg(1 << 20);

void BM_RangeChecksumCachedFile(benchmark::State& state) {
  ScratchDirectory dir;
  const int64_t size = state.range(0);
  dir.Write("BIG.BIN", Noise(static_cast<size_t>(size)));
  File file;
  if (!OpenFile(dir.Dos("BIG.BIN"), &file)) {
    state.SkipWithError("cannot open the file");
    return;
  }
  RangeChecksum(&file, 0, 0);  // brings the file into the page cache
  for (auto _ : state) {
    benchmark::DoNotOptimize(RangeChecksum(&file, 1000, 64));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  CloseFile(&file);
}
BENCHMARK(BM_RangeChecksumCachedFile)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace trelvan
