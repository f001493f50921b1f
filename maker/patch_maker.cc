#include "maker/patch_maker.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>

#include "delta/checksum.h"
#include "maker/info_text.h"
#include "maker/input_file.h"
#include "maker/maker_host.h"
#include "maker/matcher.h"
#include "maker/name_text.h"
#include "maker/not_carried.h"
#include "maker/patch_output.h"
#include "maker/progress.h"
#include "maker/standalone_step.h"
#include "maker/step_planner.h"
#include "maker/tree_walk.h"
#include "maker/tree_names.h"

namespace trelvan {

namespace {

constexpr int64_t kLargestFile = 0x7FFFFFFF;  // sizes are signed 32-bit

// One version of a file in a chain: its name in its tree (tree mode) and
// its bytes.
struct Version {
  std::string name;
  InputFile file;

  std::span<const uint8_t> bytes() const { return file.bytes(); }
};

// A file of a tree: its member name (levels joined by "\") and host path.
using TreeFiles = std::map<std::string, std::string>;

// The size of the input file at path; false, with *error set, when it is
// no file or too large for a patch.
bool InputSize(const std::string& path, size_t* input_size, std::string* error) {
  std::error_code code;
  std::filesystem::file_status status = std::filesystem::status(path, code);
  if (code) {
    *error = "cannot read " + Quoted(path) + ": " + code.message();
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = Quoted(path) + " is not a file";
    return false;
  }
  uintmax_t size = std::filesystem::file_size(path, code);
  if (code) {
    *error = "cannot read " + Quoted(path) + ": " + code.message();
    return false;
  }
  if (size > static_cast<uintmax_t>(kLargestFile)) {
    *error = Quoted(path) + " is 2 GiB or larger; a patch holds files below 2 GiB";
    return false;
  }
  *input_size = static_cast<size_t>(size);
  return true;
}

// Reads a small input whole.
bool LoadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
  size_t size = 0;
  if (!InputSize(path, &size, error)) return false;
  std::ifstream input(path, std::ios::binary);
  bytes->resize(size);
  if (!input.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(size))) {
    *error = "cannot read " + Quoted(path);
    return false;
  }
  return true;
}

// Maps an input of any size. Throws std::bad_alloc when no address space
// is left for it.
bool OpenInput(const std::string& path, InputFile* file, std::string* error) {
  size_t size = 0;
  if (!InputSize(path, &size, error)) return false;
  if (!file->Map(path, size)) {
    if (errno == ENOMEM) throw std::bad_alloc();
    *error = "cannot read " + Quoted(path);
    return false;
  }
  return true;
}

// The file's modification time as a DOS stamp (local time, clamped to the
// years DOS can hold).
void FileStamp(const std::string& path, uint16_t* date, uint16_t* time) {
  std::tm local = {};
  if (!LocalModificationTime(path, &local)) local = std::tm{};
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) {
    bool early = year < 1980;
    year = early ? 1980 : 2107;
    local.tm_mon = early ? 0 : 11;
    local.tm_mday = early ? 1 : 31;
    local.tm_hour = early ? 0 : 23;
    local.tm_min = early ? 0 : 59;
    local.tm_sec = early ? 0 : 58;
  }
  *date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  *time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

uint32_t ChecksumOf(std::span<const uint8_t> bytes, SkipRange skip) {
  int64_t size = static_cast<int64_t>(bytes.size());
  if (skip.length == 0) return Crc32Update(0xFFFFFFFF, bytes.data(), static_cast<int32_t>(size));
  int64_t start = std::min<int64_t>(skip.start, size);
  int64_t end = std::min<int64_t>(start + skip.length, size);
  uint32_t value = Crc32Update(0xFFFFFFFF, bytes.data(), static_cast<int32_t>(start));
  return Crc32Update(value, bytes.data() + end, static_cast<int32_t>(size - end));
}

// Lists the files of a tree that a patch takes as files, and every entry;
// a name that no patch can hold is refused and left out.
bool ScanTree(const std::string& root, bool in_new_tree, TreeFiles* files,
              std::vector<TreeEntry>* entries, RefusedNames* refused, std::string* error) {
  if (!WalkTree(root, entries, error)) return false;
  for (const TreeEntry& entry : *entries) {
    if (!CountsAsFile(entry.kind, in_new_tree)) continue;
    std::string relative = entry.name;
    if (relative.find('\\') != std::string::npos) {
      refused->Refuse("the name " + Quoted(relative) +
                      " holds a backslash, which separates levels in a patch");
      continue;
    }
    std::replace(relative.begin(), relative.end(), '/', '\\');
    (*files)[relative] = entry.host_path;
  }
  return true;
}

// Leaves the versions a chain needs, oldest first: none equal to the newest
// under the member's own name (tree mode: the applier finds those up to
// date), and of versions equal in name and bytes only the last, since the
// applier starts at the first step that matches.
std::vector<Version> ChainOf(std::vector<Version> versions, const std::string& member,
                             std::span<const uint8_t> newest) {
  std::vector<Version> chain;
  for (size_t i = 0; i < versions.size(); ++i) {
    const Version& version = versions[i];
    if (version.name == member && std::ranges::equal(version.bytes(), newest)) continue;
    bool later = std::any_of(versions.begin() + i + 1, versions.end(), [&](const Version& other) {
      return other.name == version.name && std::ranges::equal(other.bytes(), version.bytes());
    });
    if (!later) chain.push_back(std::move(versions[i]));
  }
  return chain;
}

StoredStep StoreStep(std::span<const uint8_t> source, SkipRange skip, MadeStep made) {
  StoredStep step;
  step.record.source_crc = ChecksumOf(source, skip);
  step.record.source_size = static_cast<uint32_t>(source.size());
  for (int k = 0; k < kStreamCount; ++k) {
    step.record.stream_length[k] = static_cast<uint32_t>(made.streams.stream[k].size());
  }
  const StepParams& params = made.plan.params;
  step.record.tail_interval = params.tail_interval;
  step.record.flags = static_cast<uint8_t>((params.sum_limit ? kStepSumLimit : 0) |
                                           (params.plain_tails ? kStepPlainTails : 0));
  step.record.chunk_size = params.chunk_size;
  step.streams = std::move(made.streams);
  return step;
}

void SetEntryHeader(std::span<const uint8_t> newest, SkipRange skip, StoredEntry* entry) {
  entry->header.new_crc = ChecksumOf(newest, skip);
  entry->header.new_size = static_cast<uint32_t>(newest.size());
  entry->header.step_count = static_cast<uint16_t>(entry->steps.size());
  entry->header.flags = skip.length > 0 ? kEntryHasSkipRanges : 0;
  entry->skip = skip;
  entry->step_skips.assign(entry->steps.size(), skip);
}

// Makes every step of a chain. The entry's names, stamp and flags are the
// caller's.
bool BuildEntry(const std::vector<Version>& chain, std::span<const uint8_t> newest,
                SkipRange skip, PatchGoal goal, int threads, int64_t* progress,
                StoredEntry* entry, std::string* error) {
  entry->steps.clear();
  for (size_t i = 0; i < chain.size(); ++i) {
    std::span<const uint8_t> source = chain[i].bytes();
    std::span<const uint8_t> target = i + 1 < chain.size() ? chain[i + 1].bytes() : newest;
    SetProgressBase(*progress);
    int64_t resume = goal == PatchGoal::kSmallRaw ? kResumeForRaw : kResumeForCompressed;
    std::vector<AlignedRegion> regions = FindAlignedRegions(source, target, resume, threads);
    *progress += static_cast<int64_t>(target.size());
    MadeStep encoded;
    if (!MakeStep(source, target, regions, skip, goal, threads, &encoded, error)) {
      *error = "internal error, a step does not rebuild its version: " + *error;
      return false;
    }
    entry->steps.push_back(StoreStep(source, skip, std::move(encoded)));
  }
  SetEntryHeader(newest, skip, entry);
  return true;
}

// The chain as steps that store the newest version whole (see
// standalone_step.h): for files where no delta helps.
bool BuildStandaloneEntry(const std::vector<Version>& chain, std::span<const uint8_t> newest,
                          StoredEntry* entry, std::string* error) {
  entry->steps.clear();
  for (size_t i = 0; i < chain.size(); ++i) {
    MadeStep made;
    std::vector<uint8_t> stand_in;
    bool last = i + 1 == chain.size();
    bool made_step =
        last ? MakeLiteralStep(chain[i].bytes(), newest, &made, error)
             : MakeStandInStep(chain[i].bytes(), static_cast<uint32_t>(chain[i + 1].file.size()),
                               &made, &stand_in, error);
    if (!made_step) {
      *error = "internal error, a step does not rebuild its version: " + *error;
      return false;
    }
    entry->steps.push_back(StoreStep(chain[i].bytes(), SkipRange{}, std::move(made)));
  }
  SetEntryHeader(newest, SkipRange{}, entry);
  return true;
}

bool ReadInfoText(const MakerSettings& settings, std::vector<uint8_t>* info, std::string* error) {
  info->clear();
  if (settings.info_file.empty()) return true;
  std::vector<uint8_t> bytes;
  if (!LoadFile(settings.info_file, &bytes, error)) return false;
  return InfoTextFromUtf8(std::string(bytes.begin(), bytes.end()), info, error);
}

// Opens the output and writes everything in front of the first entry.
bool StartContainer(const MakerSettings& settings, bool tree_mode, const std::vector<uint8_t>& info,
                    const std::string& backup_name, PatchOutput* output, std::string* error) {
  if (!OpenPatchOutput(settings.output, output, error)) return false;
  if (settings.self && !PutFileBytes(output, settings.applier, error)) {
    AbandonPatchOutput(output);
    return false;
  }
  PutContainerStart(output, tree_mode, info, backup_name);
  return true;
}

bool CheckApplier(const MakerSettings& settings, std::string* error) {
  if (!settings.self) return true;
  std::vector<uint8_t> applier;
  if (!LoadFile(settings.applier, &applier, error)) {
    *error += " (the trelvan program for --self; give it with --applier)";
    return false;
  }
  if (applier.size() >= 4 && LoadU32(applier.data() + applier.size() - 4) == kContainerMagic) {
    *error = Quoted(settings.applier) + " already carries a patch";
    return false;
  }
  return true;
}

// Ends the patch and tells its sizes.
bool FinishPatch(const MakerSettings& settings, PatchOutput* output, PatchSizes* sizes,
                 std::string* error) {
  if (!FinishPatchOutput(output, settings.self, error)) return false;
  *sizes = PatchSizes{output->written, output->container_start};
  return true;
}

bool MakeFilePatch(const MakerSettings& settings, const std::vector<uint8_t>& info,
                   PatchSizes* sizes, std::string* error) {
  std::vector<Version> versions(settings.inputs.size() - 1);
  InputFile new_file;
  for (size_t i = 0; i < versions.size(); ++i) {
    if (!OpenInput(settings.inputs[i], &versions[i].file, error)) return false;
  }
  const std::string& new_path = settings.inputs.back();
  if (!OpenInput(new_path, &new_file, error)) return false;
  std::span<const uint8_t> newest = new_file.bytes();
  if (settings.skip_given) {
    for (size_t i = 0; i < settings.inputs.size(); ++i) {
      size_t size = i < versions.size() ? versions[i].file.size() : newest.size();
      if (settings.skip.start > size) {
        *error = "the skip range starts beyond the end of " + Quoted(settings.inputs[i]);
        return false;
      }
    }
  }
  std::vector<Version> chain = ChainOf(std::move(versions), "", newest);
  if (chain.empty()) {
    *error = "every older version equals " + Quoted(new_path) + "; there is nothing to patch";
    return false;
  }
  int64_t work = 0;
  for (const Version& version : chain) work += static_cast<int64_t>(version.file.size());
  StartProgress(work - static_cast<int64_t>(chain.front().file.size()) +
                    static_cast<int64_t>(newest.size()),
                settings.progress);
  StoredEntry entry;
  int64_t progress = 0;
  SkipRange skip = settings.skip_given ? settings.skip : SkipRange{};
  bool built = BuildEntry(chain, newest, skip, settings.goal, settings.threads, &progress, &entry,
                          error);
  EndProgress();
  if (!built) return false;
  FileStamp(new_path, &entry.header.file_date, &entry.header.file_time);
  PatchOutput output;
  if (!StartContainer(settings, false, info, settings.backup_name, &output, error)) return false;
  PutPatchedEntry(&output, false, entry);
  return FinishPatch(settings, &output, sizes, error);
}

std::string LastLevel(const std::string& name) { return name.substr(name.rfind('\\') + 1); }

// The name under which an older tree holds the member, or empty: its own
// name, the older name given for it, or else the one file of the same name
// in another directory that the new tree no longer has (a moved file).
std::string OlderName(const MakerSettings& settings, const TreeFiles& tree,
                      const TreeFiles& new_tree, const std::string& member) {
  if (tree.count(member)) return member;
  for (const auto& [renamed, older] : settings.renames) {
    if (renamed == member) return tree.count(older) ? older : "";
  }
  std::string moved;
  std::string level = UpperCase(LastLevel(member));
  for (const auto& [name, host_path] : tree) {
    if (UpperCase(LastLevel(name)) != level || new_tree.count(name)) continue;
    if (!moved.empty()) return "";
    moved = name;
  }
  return moved;
}

// The trees a tree-mode patch is made from.
struct Trees {
  std::vector<TreeFiles> older;
  TreeFiles newest;
  std::vector<std::vector<TreeEntry>> older_entries;
  std::vector<TreeEntry> newest_entries;
  std::string backup_prefix;  // upper-case backup directory name and "\"
};

// Whether the file at path holds exactly bytes.
bool HoldsBytes(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  std::error_code code;
  if (std::filesystem::file_size(path, code) != bytes.size() || code) return false;
  InputFile held;
  return OpenInput(path, &held, error) && std::ranges::equal(held.bytes(), bytes);
}

// Finds the first version of a chain for a member that some older trees
// lack: a file that each of those trees holds with the bytes it has in the
// new tree, so the patch leaves it alone for their users. Their chain starts
// from it; users of the other trees start from their own version of the
// member, which is proved, and replaced into the backup directory. Files
// whose older versions the patch replaces elsewhere come first (users of the
// lacking trees must have them as they are in any case), then smaller ones
// (quicker to prove). False when no file qualifies, or, with *error set,
// when a file cannot be read.
bool ChooseStartingFile(const Trees& trees, const std::vector<size_t>& lacking,
                        const std::string& member, Version* start, std::string* error) {
  std::vector<std::pair<uintmax_t, std::string>> candidates;
  for (const auto& file : trees.newest) {
    const std::string& name = file.first;
    if (name == member) continue;
    if (std::all_of(lacking.begin(), lacking.end(),
                    [&](size_t t) { return trees.older[t].count(name) > 0; })) {
      std::error_code code;
      candidates.emplace_back(std::filesystem::file_size(file.second, code), name);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  bool found = false;
  for (const auto& [size, name] : candidates) {
    Version candidate;
    candidate.name = name;
    if (!OpenInput(trees.newest.at(name), &candidate.file, error)) return false;
    bool held = true;
    for (size_t t : lacking) {
      held = HoldsBytes(trees.older[t].at(name), candidate.bytes(), error);
      if (!error->empty()) return false;
      if (!held) break;
    }
    if (!held) continue;
    bool replaced_elsewhere = false;
    for (const TreeFiles& tree : trees.older) {
      auto file = tree.find(name);
      if (file == tree.end()) continue;
      replaced_elsewhere = !HoldsBytes(file->second, candidate.bytes(), error);
      if (!error->empty()) return false;
      if (replaced_elsewhere) break;
    }
    if (!found || replaced_elsewhere) *start = std::move(candidate);
    found = true;
    if (replaced_elsewhere) break;
  }
  return found;
}

// Writes the entry of one member of the new tree: a patched-file entry when
// any older tree holds the member, so the user's copy is proved before it is
// replaced and kept in the backup directory; an embedded file when it is new
// to every older tree.
bool WriteTreeMember(const MakerSettings& settings, const Trees& trees, const std::string& member,
                     const std::string& host_path, int64_t* progress, PatchOutput* output,
                     std::string* error) {
  InputFile new_file;
  if (!OpenInput(host_path, &new_file, error)) return false;
  std::span<const uint8_t> newest = new_file.bytes();
  uint16_t date = 0;
  uint16_t time = 0;
  FileStamp(host_path, &date, &time);
  std::vector<Version> versions;
  std::vector<size_t> lacking;
  for (size_t t = 0; t < trees.older.size(); ++t) {
    std::string name = OlderName(settings, trees.older[t], trees.newest, member);
    if (name.empty()) {
      lacking.push_back(t);
      continue;
    }
    Version version;
    version.name = name;
    if (!OpenInput(trees.older[t].at(name), &version.file, error)) return false;
    versions.push_back(std::move(version));
  }
  int64_t progress_after = *progress + static_cast<int64_t>(newest.size()) *
                                           static_cast<int64_t>(trees.older.size());
  std::vector<Version> chain;
  bool patched = !versions.empty();
  if (patched) chain = ChainOf(std::move(versions), member, newest);
  if (patched && !lacking.empty()) {
    Version start;
    patched = ChooseStartingFile(trees, lacking, member, &start, error);
    if (!error->empty()) return false;
    if (patched) chain.insert(chain.begin(), std::move(start));
  }
  if (patched) {
    if (chain.empty()) return true;
    StoredEntry entry;
    StoredEntry standalone;
    if (!BuildEntry(chain, newest, SkipRange{}, settings.goal, settings.threads, progress, &entry,
                    error) ||
        !BuildStandaloneEntry(chain, newest, &standalone, error)) {
      return false;
    }
    if (StoredEntrySize(true, standalone) < StoredEntrySize(true, entry)) entry = std::move(standalone);
    for (size_t i = 0; i < chain.size(); ++i) {
      entry.steps[i].name = chain[i].name == member ? "" : chain[i].name;
    }
    entry.member = member;
    entry.header.file_date = date;
    entry.header.file_time = time;
    PutPatchedEntry(output, true, entry);
  } else {
    EmbeddedHeader header;
    header.data_length = static_cast<uint32_t>(newest.size());
    header.file_date = date;
    header.file_time = time;
    PutEmbeddedEntry(output, member, header, newest);
  }
  *progress = progress_after;
  return true;
}

// The members of the new tree that are executable where an older tree's
// version is not, or where an older tree lacks the member: a file patched
// keeps the permissions of the user's copy it is made from, and a new one
// gets the default.
std::vector<std::string> ExecutableLost(const MakerSettings& settings, const Trees& trees) {
  std::vector<std::string> lost;
  for (const auto& newest : trees.newest) {
    const std::string& member = newest.first;
    if (!IsExecutable(newest.second)) continue;
    bool kept = std::all_of(trees.older.begin(), trees.older.end(), [&](const TreeFiles& tree) {
      std::string name = OlderName(settings, tree, trees.newest, member);
      return !name.empty() && IsExecutable(tree.at(name));
    });
    if (!kept) lost.push_back(member);
  }
  return lost;
}

bool MakeTreePatch(const MakerSettings& settings, const std::vector<uint8_t>& info,
                   PatchSizes* sizes, std::vector<std::string>* not_carried, std::string* error) {
  std::string backup_name = settings.backup_name.empty() ? kDefaultBackupName : settings.backup_name;
  RefusedNames refused(settings.long_names);
  refused.Check("the backup directory", backup_name);
  for (const auto& [renamed, older] : settings.renames) {
    refused.Check("the renamed member", renamed);
    refused.Check("the older name", older);
  }
  Trees trees;
  trees.older.resize(settings.inputs.size() - 1);
  trees.older_entries.resize(trees.older.size());
  for (size_t i = 0; i < trees.older.size(); ++i) {
    if (!ScanTree(settings.inputs[i], false, &trees.older[i], &trees.older_entries[i], &refused,
                  error)) {
      return false;
    }
  }
  if (!ScanTree(settings.inputs.back(), true, &trees.newest, &trees.newest_entries, &refused,
                error)) {
    return false;
  }
  const TreeFiles& new_tree = trees.newest;
  std::map<std::string, std::string> folded;  // upper-case name to member
  std::string backup_prefix = UpperCase(backup_name) + "\\";
  int64_t work = 0;
  for (const auto& [member, host_path] : new_tree) {
    refused.Check("the file", member);
    for (const TreeFiles& older_tree : trees.older) {
      const std::string older = OlderName(settings, older_tree, new_tree, member);
      if (!older.empty()) refused.Check("the older name", older);
    }
    std::string upper = UpperCase(member);
    auto [other, added] = folded.emplace(upper, member);
    if (!added) {
      refused.Refuse("the files " + Quoted(other->second) + " and " + Quoted(member) +
                     (settings.long_names ? " differ only in case, which trelvan does not tell apart"
                                          : " differ only in case, which DOS names do not"));
    }
    if (upper.compare(0, backup_prefix.size(), backup_prefix) == 0) {
      refused.Refuse("the file " + Quoted(member) + " lies in the backup directory " + Quoted(backup_name));
    }
    std::error_code code;
    work += static_cast<int64_t>(std::filesystem::file_size(host_path, code));
  }
  if (refused.any()) {
    *error = refused.Report();
    return false;
  }
  PatchOutput output;
  if (!StartContainer(settings, true, info, backup_name, &output, error)) return false;
  StartProgress(work * static_cast<int64_t>(trees.older.size()), settings.progress);
  int64_t progress = 0;
  for (const auto& [member, host_path] : new_tree) {
    bool written = false;
    try {
      written = WriteTreeMember(settings, trees, member, host_path, &progress, &output, error);
    } catch (const std::bad_alloc&) {
      AbandonPatchOutput(&output);
      throw;
    }
    if (!written) {
      EndProgress();
      AbandonPatchOutput(&output);
      return false;
    }
  }
  EndProgress();
  PutEndMarker(&output);
  if (!FinishPatch(settings, &output, sizes, error)) return false;
  *not_carried = NotCarried(trees.older_entries, trees.newest_entries, ExecutableLost(settings, trees));
  return true;
}

}  // namespace

bool MakePatch(const MakerSettings& settings, PatchSizes* sizes,
               std::vector<std::string>* not_carried, std::string* error) {
  not_carried->clear();
  if (settings.inputs.size() < 2) {
    *error = "give at least one older version and the newest";
    return false;
  }
  if (static_cast<int>(settings.inputs.size()) - 1 > kMaxOlderVersions) {
    *error = "more than " + std::to_string(kMaxOlderVersions) + " older versions (" +
             std::to_string(settings.inputs.size() - 1) + " given)";
    return false;
  }
  for (const std::string& input : settings.inputs) {
    std::error_code code;
    if (std::filesystem::equivalent(input, settings.output, code)) {
      *error = "the patch " + Quoted(settings.output) + " would replace the input " + Quoted(input);
      return false;
    }
  }
  std::vector<uint8_t> info;
  if (!ReadInfoText(settings, &info, error) || !CheckApplier(settings, error)) return false;
  PageRelease release_input_pages;
  if (settings.backup_name.size() > 255) {
    *error = "the backup directory name is longer than 255 characters";
    return false;
  }
  return settings.tree ? MakeTreePatch(settings, info, sizes, not_carried, error)
                       : MakeFilePatch(settings, info, sizes, error);
}

}  // namespace trelvan
