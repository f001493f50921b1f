// Speed and memory of one step that rebuilds a 256 MiB file from a similar
// source (mostly copy runs with tails, some literal runs), both files in the
// page cache; beside it a plain `cp` of a file of the same size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "container/container.h"
#include "delta/decoder.h"
#include "delta/staging.h"
#include "testing/process_memory.h"
#include "testing/scratch_directory.h"
#include "testing/step_encoder.h"

namespace trelvan {
namespace {

// The output size the step is built to reach: 256 MiB.
constexpr int64_t kOutputSize = 256 << 20;
// The source is 8 MiB longer than the output, which leaves room for the jumps and for the clamp on
// each run's position.
constexpr int64_t kSourceSize = kOutputSize + (8 << 20);
// A new tail length is read every 190 copy runs, so the maker below pushes one length at each
// 190th copy.
constexpr uint16_t kTailInterval = 190;

// Writes size bytes of noise from a fixed seed, so every run gets the same source; each 64-bit
// draw fills 8 bytes, low byte first, and the last block is cut to what is left.
void WriteNoise(const std::string& path, int64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(42);
  std::string block(1 << 20, '\0');
  for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
    for (size_t i = 0; i < block.size(); i += 8) {
      uint64_t value = random();
      for (int k = 0; k < 8; ++k) block[i + k] = static_cast<char>(value >> (8 * k));
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min<int64_t>(size - done, 1 << 20)));
  }
}

// Copy runs of 0.5 to 16 KiB walking forward through the source with small
// jumps, a tail length of 0 to 16 bytes per 190 runs, and a literal run of
// up to 4 KiB after every 20th copy.
struct SimilarStep {
  StepParameters parameters;
  std::vector<StepOperation> operations;
  int64_t output_size = 0;
};

SimilarStep MakeSimilarStep() {
  SimilarStep step;
  std::mt19937 random(7);
  auto pick = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  StepParameters& parameters = step.parameters;
  parameters.tail_interval = kTailInterval;
  parameters.chunk_size = 32;
  // A limit above 16777215 makes every control number take four bytes.
  parameters.output_size_limit = static_cast<int32_t>(kSourceSize);
  int64_t written = 0;
  int64_t cursor = 0;
  int64_t run_end = 0;
  uint8_t tail = 0;
  // The loop can overshoot kOutputSize by at most one tail (16 bytes), because only the copy
  // length is cut to what is left; output_size records the true total.
  for (int copies = 0; written < kOutputSize; ++copies) {
    if (copies % kTailInterval == 0) {
      tail = static_cast<uint8_t>(pick(0, 16));
      parameters.tail_lengths.push_back(tail);
    }
    int32_t length = static_cast<int32_t>(std::min<int64_t>(pick(512, 16384), kOutputSize - written));
    int64_t position = cursor + (pick(0, 9) == 0 ? pick(-64, 64) : 0);
    // The clamp keeps each run and the 256 bytes behind it inside the source, so its tail (at most
    // 16 bytes) never reads past the end.
    position = std::clamp<int64_t>(position, 0, kSourceSize - length - 256);
    Bytes tail_bytes(tail);
    for (uint8_t& byte : tail_bytes) byte = static_cast<uint8_t>(pick(0, 255));
    // Runs are coded by their distance from where the last run ended, so a run that follows on
    // directly gives delta 0 (or the tail length).
    step.operations.push_back(Copy(static_cast<int32_t>(position - run_end), length, tail_bytes));
    run_end = position + length;
    // Added tails take their base from the source bytes right behind the run, so the next run
    // starts after them.
    cursor = run_end + tail;
    written += length + tail;
    if (copies % 20 == 19 && written < kOutputSize) {
      Bytes literal(static_cast<size_t>(std::min<int64_t>(pick(100, 4096), kOutputSize - written)));
      for (uint8_t& byte : literal) byte = static_cast<uint8_t>(pick(0, 255));
      std::vector<bool> plain;
      // One mode bit per 32-byte chunk, one more than the literal needs when its length is a
      // multiple of 32.
      for (size_t k = 0; k < literal.size() / 32 + 1; ++k) plain.push_back(pick(0, 1) == 1);
      written += static_cast<int64_t>(literal.size());
      // Added literal chunks also take their base bytes from the source behind the last run, so
      // the cursor moves past them.
      cursor += static_cast<int64_t>(literal.size());
      step.operations.push_back(Literal(std::move(literal), std::move(plain)));
    }
  }
  step.output_size = written;
  return step;
}

void BM_ApplyStepSimilarFile(benchmark::State& state) {
  ScratchDirectory dir;
  std::filesystem::create_directory(dir.Host("TMP"));
  // The temp directory as a DOS path with its trailing backslash; the outputs are created in it.
  g_temp_directory = dir.Dos("TMP") + "\\";
  WriteNoise(dir.Host("SOURCE.BIN"), kSourceSize);
  StepRecord record;
  int64_t expected_size = 0;
  {
    EncodedStep step;
    {
      SimilarStep similar = MakeSimilarStep();
      step = EncodeStep(similar.parameters, similar.operations);
      expected_size = similar.output_size;
    }
    record = step.record;
    Bytes streams = ConcatenateStreams(step);
    dir.Write("PATCH.BIN", std::string(streams.begin(), streams.end()));
    state.counters["patch_MiB"] = static_cast<double>(streams.size()) / (1 << 20);
  }
  malloc_trim(0);
  if (!OpenFile(dir.Dos("PATCH.BIN"), &g_container.patch_file)) {
    state.SkipWithError("cannot open the patch");
    return;
  }
  const std::string source = dir.Dos("SOURCE.BIN");
  std::string output;
  // One untimed run brings everything into the page cache.
  ApplyStep(record, 0, source, &output, false, false, static_cast<uint32_t>(expected_size), {});
  // Removing the output lets every run create it again under the same name.
  std::remove(dir.Host("TMP/KVQ0").c_str());

  const int64_t resident_before = StatusKilobytes("VmRSS:");
  // VmHWM read after the loop then gives the peak of the timed runs alone.
  ResetPeakMemory();
  int64_t output_size = 0;
  for (auto _ : state) {
    ApplyStep(record, 0, source, &output, false, false, static_cast<uint32_t>(expected_size), {});
    state.PauseTiming();
    output_size = static_cast<int64_t>(std::filesystem::file_size(dir.Host("TMP/KVQ0")));
    std::remove(dir.Host("TMP/KVQ0").c_str());
    state.ResumeTiming();
  }
  const int64_t peak = StatusKilobytes("VmHWM:");
  // Only the last run's size is checked against the encoded total.
  if (output_size != expected_size) state.SkipWithError("the output has the wrong size");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * output_size);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["rss_before_MiB"] = static_cast<double>(resident_before) / 1024;
  CloseFile(&g_container.patch_file);
}
// Real time, since the output is written on a thread of its own.
BENCHMARK(BM_ApplyStepSimilarFile)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

void BM_PlainCpOfTheOutputSize(benchmark::State& state) {
  ScratchDirectory dir;
  WriteNoise(dir.Host("FILE.BIN"), kOutputSize);
  const std::string command = "cp " + dir.Host("FILE.BIN") + " " + dir.Host("COPY.BIN");
  // The first cp, untimed, brings the file into the page cache and shows that cp works at all.
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("cp failed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The copy is removed untimed, so each timed cp creates a new file as ApplyStep does.
    std::remove(dir.Host("COPY.BIN").c_str());
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kOutputSize);
}
BENCHMARK(BM_PlainCpOfTheOutputSize)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace
}  // namespace trelvan
