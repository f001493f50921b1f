// A whole run of the applier on a small tree: the input describes an older
// tree, a newer one and the tree the patch is run on (each file its older
// version, its newer one, other bytes, or missing); the maker makes the
// tree patch, and the applier checks and applies it, or only checks it.
// Whatever happens, every file of the tree is afterwards what it was or its
// newer version, the backup directory holds what replaced files were, a
// run that failed or only checked changed nothing, a run that completed
// left every file that the newer tree changed or added in its newer
// version, and nothing is left in the temp directory.
// Any other outcome aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "maker/fuzz_patch.h"
#include "testing/fuzz_run.h"

namespace trelvan {
namespace {

using Bytes = std::vector<uint8_t>;
using Tree = std::map<std::string, Bytes>;  // host-relative name to contents

const char* const kNames[] = {"A.DAT", "B.TXT", "SUB/C.BIN", "SUB/D.BIN", "SUB/DEEP/E.DAT",
                              "F.EXE"};

enum class TargetHolds { kOlder, kNewer, kOther, kMissing };

Bytes Contents(FuzzedDataProvider* input) {
  const std::string text = input->ConsumeRandomLengthString(2048);
  return Bytes(text.begin(), text.end());
}

// The trees the input describes; false when they are the same (there is
// nothing to patch).
bool ReadTrees(FuzzedDataProvider* input, Tree* older, Tree* newer, Tree* target) {
  for (const char* name : kNames) {
    if (input->remaining_bytes() == 0) break;
    const uint8_t shape = input->ConsumeIntegral<uint8_t>();
    std::optional<Bytes> old_version, new_version;
    if (shape & 1) old_version = Contents(input);
    if (shape & 2) new_version = (shape & 4) && old_version ? *old_version : Contents(input);
    if (old_version) (*older)[name] = *old_version;
    if (new_version) (*newer)[name] = *new_version;
    switch (static_cast<TargetHolds>((shape >> 3) % 4)) {
      case TargetHolds::kOlder:
        if (old_version) (*target)[name] = *old_version;
        break;
      case TargetHolds::kNewer:
        if (new_version) (*target)[name] = *new_version;
        break;
      case TargetHolds::kOther: {
        Bytes other = old_version ? *old_version : Bytes();
        other.push_back(static_cast<uint8_t>(shape));
        (*target)[name] = other;
        break;
      }
      case TargetHolds::kMissing:
        break;
    }
  }
  return !newer->empty() && *older != *newer;
}

void WriteTree(const std::string& root, const Tree& tree) {
  std::filesystem::create_directories(FuzzPath(root));
  for (const auto& [name, bytes] : tree) WriteFuzzFile(root + "/" + name, bytes);
}

// Every file under root, by host-relative name.
Tree ReadTree(const std::string& root) {
  Tree tree;
  const std::filesystem::path base = FuzzPath(root);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().lexically_relative(base).string();
    tree[name] = ReadFuzzFile(root + "/" + name);
  }
  return tree;
}

void CheckOutcome(const Tree& older, const Tree& newer, const Tree& before, const Tree& after,
                  bool changes_allowed, bool completed) {
  Tree backups;
  for (const auto& [name, bytes] : after) {
    if (name.rfind("BACKUP/", 0) == 0) {
      backups[name.substr(7)] = bytes;
      continue;
    }
    const auto was = before.find(name);
    const auto is_new = newer.find(name);
    const bool as_before = was != before.end() && was->second == bytes;
    const bool as_newer = is_new != newer.end() && is_new->second == bytes;
    if (!as_before && !(changes_allowed && as_newer)) FuzzFailure(name + " is neither as it was nor new");
  }
  for (const auto& [name, bytes] : before) {
    if (!after.count(name)) FuzzFailure(name + " is gone");
  }
  for (const auto& [name, bytes] : backups) {
    const auto was = before.find(name);
    if (!changes_allowed || was == before.end() || was->second != bytes) {
      FuzzFailure("the backup of " + name + " is not what the file was");
    }
    if (after.at(name) == bytes) FuzzFailure(name + " has a backup but was not replaced");
  }
  for (const auto& [name, bytes] : before) {
    const auto now = after.find(name);
    const bool replaced = now != after.end() && now->second != bytes;
    if (replaced && !backups.count(name)) FuzzFailure(name + " was replaced without a backup");
  }
  if (!completed || !changes_allowed) return;
  // The patch leaves a file that did not change alone.
  for (const auto& [name, bytes] : newer) {
    const auto was = older.find(name);
    if (was != older.end() && was->second == bytes) continue;
    const auto now = after.find(name);
    if (now == after.end() || now->second != bytes) FuzzFailure(name + " is not new after the run");
  }
}

}  // namespace
}  // namespace trelvan

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace trelvan;
  FuzzedDataProvider input(data, size);
  const bool test_mode = input.ConsumeBool();
  const bool small_raw = input.ConsumeBool();
  Tree older, newer, target;
  if (!ReadTrees(&input, &older, &newer, &target)) return 0;

  ClearFuzzDirectory();
  WriteTree("OLD", older);
  WriteTree("NEW", newer);
  MakeFuzzPatch("OLD", "NEW", true, small_raw);
  WriteTree("T", target);
  const bool completed = RunApplier("P.PAT", "T", test_mode, "TMP");
  CheckOutcome(older, newer, target, ReadTree("T"), completed && !test_mode, completed);
  return 0;
}
