/*
 * Builds container entries for whole-run tests from real encoded steps, and sets up runs of the
 * binary on a temporary drive C. Each step records the size and checksum of the bytes it starts
 * from. Each patched entry's header takes the size and checksum of the last version.
 */
#include "testing/run_scenario.h"

#include <algorithm>
#include <filesystem>

#include "delta/checksum.h"
#include "testing/step_encoder.h"

namespace trelvan {

time_t ScenarioStampTime() {
  struct tm local = {};
  local.tm_year = 2001 - 1900;
  // tm_mon counts from zero, and tm_isdst of -1 lets mktime decide whether summer time applies, so
  // the result is the same local time as the stamp.
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 6;
  local.tm_isdst = -1;
  return mktime(&local);
}

uint32_t ChecksumOf(const std::string& bytes) {
  // Starts from the all-ones initial value and runs over every byte of the string.
  return Crc32Update(0xFFFFFFFFu, bytes.data(), static_cast<int32_t>(bytes.size()));
}

StepLayout StepFromEncoded(const EncodedStep& encoded, const std::string& source_bytes,
                           const std::string& name) {
  StepLayout step;
  step.name = name;
  step.record = encoded.record;
  // The source fields come from source_bytes, not from the encoder, so the step matches the bytes
  // it is given to start from.
  step.record.source_size = static_cast<uint32_t>(source_bytes.size());
  step.record.source_crc = ChecksumOf(source_bytes);
  for (int i = 0; i < kStreamCount; ++i) {
    step.streams[i].assign(encoded.streams[i].begin(), encoded.streams[i].end());
  }
  return step;
}

StepLayout StepFrom(const std::string& old_bytes, const std::string& new_bytes,
                    const std::string& name) {
  StepParameters parameters;
  // The step holds all of new_bytes as one literal; old_bytes gives only the limit, the size and
  // the checksum.
  parameters.output_size_limit = OutputSizeLimit(static_cast<int32_t>(old_bytes.size()),
                                                 static_cast<int32_t>(new_bytes.size()), false);
  return StepFromEncoded(
      EncodeStep(parameters, {Literal(Bytes(new_bytes.begin(), new_bytes.end()))}), old_bytes,
      name);
}

EntryLayout PatchedChain(const std::string& member_name, const std::vector<std::string>& versions) {
  EntryLayout entry = PatchedEntry(member_name);
  // The i + 1 < size form cannot wrap around: n versions give n - 1 steps, and one version gives
  // none.
  for (size_t i = 0; i + 1 < versions.size(); ++i) {
    entry.steps.push_back(StepFrom(versions[i], versions[i + 1]));
  }
  entry.header.new_crc = ChecksumOf(versions.back());
  entry.header.new_size = static_cast<uint32_t>(versions.back().size());
  entry.header.file_date = kScenarioDate;
  entry.header.file_time = kScenarioTime;
  return entry;
}

EntryLayout PatchedFile(const std::string& member_name, const std::string& old_bytes,
                        const std::string& new_bytes) {
  return PatchedChain(member_name, {old_bytes, new_bytes});
}

EntryLayout CopyingEntry(const std::string& member_name, const std::string& old_bytes) {
  // For old "abc", the step copies all 3 bytes and adds '!', giving "abc!" of size 4.
  const std::string new_bytes = old_bytes + "!";
  StepParameters parameters;
  parameters.output_size_limit = OutputSizeLimit(static_cast<int32_t>(old_bytes.size()),
                                                 static_cast<int32_t>(new_bytes.size()), false);
  EntryLayout entry = PatchedEntry(member_name);
  entry.steps.push_back(StepFromEncoded(
      EncodeStep(parameters, {Copy(0, static_cast<int32_t>(old_bytes.size())), Literal({'!'})}),
      old_bytes));
  entry.header.new_crc = ChecksumOf(new_bytes);
  entry.header.new_size = static_cast<uint32_t>(new_bytes.size());
  return entry;
}

EntryLayout StampedEmbeddedFile(const std::string& member_name, const std::string& data) {
  EntryLayout entry = EmbeddedEntry(member_name, data);
  entry.embedded.file_date = kScenarioDate;
  entry.embedded.file_time = kScenarioTime;
  return entry;
}

ProgramRun DiskRun(const ScratchDirectory& dir, const std::string& working_directory,
                   std::vector<std::string> arguments, const std::string& answers) {
  std::filesystem::create_directories(dir.Host("C"));
  std::filesystem::create_directories(dir.Host("TMP"));
  ProgramRun run;
  run.arguments = std::move(arguments);
  run.working_directory = dir.Host(working_directory);
  run.environment["TRELVAN_DRIVE_C"] = dir.Host("C");
  run.environment["TMP"] = dir.Host("TMP");
  run.unset_environment.push_back("TEMP");
  // Unsetting every TRELVAN_DRIVE_ variable from D to Z leaves C as the only drive, whatever the
  // test process inherited.
  for (char letter = 'D'; letter <= 'Z'; ++letter) {
    run.unset_environment.push_back(std::string("TRELVAN_DRIVE_") + letter);
  }
  run.keystrokes.push_back({"Please press any key", " "});
  // Each answer waits for its own "(y/n) " prompt, so answers "yn" adds two keystrokes after the
  // one for "Please press any key".
  for (char answer : answers) run.keystrokes.push_back({"(y/n) ", std::string(1, answer)});
  return run;
}

std::vector<std::string> FilesIn(const std::string& host_directory) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code form makes a missing directory give an empty list instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(host_directory, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace trelvan
