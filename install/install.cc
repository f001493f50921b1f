#include "install/install.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "console/messages.h"
#include "console/path_string.h"
#include "console/run_settings.h"
#include "container/container.h"
#include "container/entry.h"
#include "delta/block_io.h"
#include "delta/checksum.h"
#include "install/file_ops.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/scratch.h"
#include "platform/sync_ahead.h"
#include "platform/terminal.h"

namespace trelvan {
namespace {

// The copy's buffer; its size changes no result.
constexpr int32_t kCopyPieceSize = 128 * 1024;

// A new version written beside its target, complete and durable but
// without a name until it takes the target's place.
struct NewVersion {
  File file;
  std::string name;  // the free name beside the target it is given then
};

// True when the bytes seen are the entry's newest version. A skip range
// that a running checksum cannot follow is checked on the copy itself,
// through its own handle.
bool CopyIsNewVersion(const RunningChecksum& seen, File* copy) {
  const EntryHeader& header = g_entry.header;
  bool matches;
  if (RunningChecksumMatches(seen, header.new_size, header.new_crc, &matches)) return matches;
  return FileSize(*copy) == header.new_size &&
         RangeChecksumMatches(copy, static_cast<int32_t>(g_entry.skip.start),
                              static_cast<int32_t>(g_entry.skip.length), header.new_crc);
}

// Copies from into a new file beside to, with the permissions of from,
// stamps it with the entry's date and time and makes it durable. The bytes
// are checked again as they are copied, so that what takes the target's
// place is exactly the version that was verified, whatever happened to the
// file at from meanwhile. Message 10 when from does not open, 11 when the
// copy cannot be made in full, 12 when it is not the entry's new version.
void WriteBeside(const std::string& from, const std::string& to, NewVersion* version) {
  File source;
  if (!OpenFile(from, &source)) FatalMessage(kOpeningTempFailed);
  MakeParentDirs(to);
  version->name = FreeNameBeside(to);
  File* copy = &version->file;
  if (!CreatePendingFile(version->name, copy)) FatalMessage(kCopyingTempFailed);
  CopyPermissions(source, copy);
  RunningChecksum seen = StartRunningChecksum(static_cast<int32_t>(g_entry.skip.start),
                                              static_cast<int32_t>(g_entry.skip.length));
  std::vector<uint8_t> buffer(kCopyPieceSize);
  for (int64_t remaining = FileSize(source); remaining > 0;) {
    const int32_t piece = static_cast<int32_t>(std::min<int64_t>(remaining, kCopyPieceSize));
    if (!ReadBlock(&source, buffer.data(), piece) || !WriteBlock(copy, buffer.data(), piece)) {
      FatalMessage(kCopyingTempFailed);
    }
    AddToRunningChecksum(&seen, buffer.data(), piece);
    remaining -= piece;
  }
  CloseFile(&source);
  if (!CopyIsNewVersion(seen, copy)) FatalMessage(kChecksumMismatch);
  SetFileStamp(copy, DosStamp(g_entry.header.file_date, g_entry.header.file_time));
  if (!SyncFile(copy)) FatalMessage(kCopyingTempFailed);
}

// Gives the new version its name and then the target's, in place of an
// existing target when replace is set. Message 11 when it cannot; the
// target is then as it was.
void PutInPlace(NewVersion* version, const std::string& target, bool replace) {
  if (!NamePendingFile(&version->file, version->name) || !CloseFile(&version->file)) {
    FatalMessage(kCopyingTempFailed);
  }
  const bool placed = replace ? ReplaceFileEvenReadOnly(version->name, target)
                              : RenameFile(version->name, target);
  if (!placed) FatalMessage(kCopyingTempFailed);
}

// True when the entry at path is still the one whose identity was kept:
// the same file (or link), neither written nor cut since.
bool StillKept(const std::string& path, const FileIdentity& kept) {
  FileIdentity now;
  return IdentityOfEntry(path, &now) && now.device == kept.device && now.inode == kept.inode &&
         now.size == kept.size && now.modified_ns == kept.modified_ns;
}

bool IsFile(const std::string& path, const FileIdentity& file) {
  FileIdentity now;
  return IdentityOfEntry(path, &now) && now.device == file.device && now.inode == file.inode;
}

// Undoes a swap that took out of the target a file other than the old
// version kept: that file goes back to the target, and the new version,
// once it is back under name, goes. Should yet another file have come to
// the target meanwhile, it stays under name: nothing is lost.
void SwapBack(const std::string& name, const std::string& target, const FileIdentity& mine) {
  if (ExchangeFiles(name, target) == ExchangeOutcome::kExchanged && IsFile(name, mine)) {
    RemoveFile(name);
  }
}

// Puts the new version, a pending file to be called name beside target,
// complete and durable, in the target's place, where the target still holds
// the old version kept. Where the host swaps two names in one step it swaps
// the two and then looks at what came out of the target; elsewhere it looks
// at the target just before it replaces it. Anything but the old version
// kept (a file another program put there since) stays at the target, the
// new version goes, and the run ends with message 34; failure when the new
// version cannot take the target's place.
void SwapIntoPlace(File* file, const std::string& name, const std::string& target,
                   const FileIdentity& kept, int failure) {
  FileIdentity mine;
  if (!NamePendingFile(file, name) || !IdentityOf(*file, &mine) || !CloseFile(file)) {
    FatalMessage(failure);
  }
  switch (ExchangeFiles(name, target)) {
    case ExchangeOutcome::kExchanged:
      if (StillKept(name, kept)) {
        RemoveFile(name);  // a second name of the old version, which its backup slot holds
        return;
      }
      SwapBack(name, target, mine);
      break;
    case ExchangeOutcome::kNotOnThisHost:
      if (StillKept(target, kept)) {
        if (!ReplaceFileEvenReadOnly(name, target)) FatalMessage(failure);
        return;
      }
      RemoveFile(name);
      break;
    case ExchangeOutcome::kFailed:
      FatalMessage(failure);
  }
  FatalMessage(kBackupAccessDenied);
}

// Tree mode, an existing target that is not up to date. The new version is
// complete and durable before anything moves; then, without a break between
// them, the old version goes into the backup slot and the new one takes the
// target's name in one step. So the target is never missing: it holds its
// old version until it holds its new one, and from then on the backup slot
// holds the old one. Message 34 when the old version cannot be put into the
// backup slot, 11 when the new one cannot take the target's place; the
// target is then as it was.
void ReplaceWithBackup(const std::string& result_path, const std::string& target) {
  const std::string backup = BackupSlot(target);
  NewVersion version;
  WriteBeside(result_path, target, &version);
  ReplaceKeepingOldVersion(&version.file, version.name, target, backup, kCopyingTempFailed);
}

// Single-file mode: the old target, read-only or not, gives way to the new
// version in one step, once that is complete. Message 11 when it cannot.
void ReplaceTarget(const std::string& from, const std::string& to) {
  NewVersion version;
  WriteBeside(from, to, &version);
  PutInPlace(&version, to, true);
}

}  // namespace

std::string BackupSlotPath() {
  return JoinPath(JoinPath(g_settings.destination_path, g_container.backup_directory),
                  g_entry.member_name);
}

namespace {

// The backup directory of the destination as a check found it, looked up
// once per pass: each lookup of a missing name reads its directory.
struct BackupDirectoryState {
  std::string path;
  bool exists = false;
  bool can_be_made = false;  // no file stands where it or its parents belong
};

BackupDirectoryState g_backup_directory;

const BackupDirectoryState& BackupDirectoryAt(const std::string& path, size_t known_directory) {
  if (g_backup_directory.path != path) {
    g_backup_directory.path = path;
    g_backup_directory.exists = PathExists(path);
    g_backup_directory.can_be_made = DirectoriesCanBeMade(path + "\\", known_directory);
  }
  return g_backup_directory;
}

}  // namespace

void ForgetBackupDirectory() { g_backup_directory = BackupDirectoryState(); }

bool BackupSlotUsable(const std::string& target, bool quiet) {
  const std::string& destination = g_settings.destination_path;
  const std::string& directory = g_container.backup_directory;
  if (!JoinedPathFits(destination, directory) ||
      !JoinedPathFits(JoinPath(destination, directory), g_entry.member_name)) {
    if (quiet) return false;
    FatalMessage(kPathTooLong);
  }
  const std::string backup_directory = JoinPath(destination, directory);
  const BackupDirectoryState& state = BackupDirectoryAt(backup_directory, destination.size());
  bool usable = state.can_be_made;
  if (usable && state.exists) {
    const std::string backup = BackupSlotPath();
    usable = !SameDirectoryEntry(backup, target) &&
             DirectoriesCanBeMade(backup, backup_directory.size()) && !IsNonFileEntry(backup);
  }
  if (!usable) {
    if (quiet) return false;
    FatalMessage(kBackupAccessDenied);
  }
  return true;
}

std::string BackupSlot(const std::string& target) {
  const std::string backup = BackupSlotPath();
  MakeParentDirs(backup);
  if (SameDirectoryEntry(backup, target)) FatalMessage(kBackupAccessDenied);
  return backup;
}

namespace {

// A replacement made ready: the target's old version has a second name
// beside its backup slot, and the new version, complete and durable, waits
// to swap places with the target.
struct WaitingSwap {
  File file;
  std::string name;  // the new version's, beside the target
  std::string target;
  std::string backup;
  std::string second_name;  // the old version's, beside the backup slot
  FileIdentity kept;        // the target's entry as the second name was given
  int failure = kCopyingTempFailed;
};

// At most this many replacements wait at once: one sync of their backup
// directories serves them all.
constexpr size_t kSwapGroup = 64;

std::vector<WaitingSwap> g_waiting_swaps;

// By the directory of the backup slots: where the next second name of the
// group is looked for. The group's second names hold the names before it
// until the group is swapped, so they are not looked at again for each
// member (which made a group's names cost a look per pair of members).
std::map<std::string, int32_t> g_second_name_counters;

// Gives the target's old version a second name beside its backup slot and
// leaves the target itself as it is: a link or, where the file system
// cannot link, a copy. *kept: the identity of the target's entry that was
// kept. Message 34 when no second name can be made (the file is in use,
// say).
void GiveSecondName(const std::string& target, const std::string& backup,
                    std::string* second_name, FileIdentity* kept) {
  *second_name = FreeNameBesideFrom(backup, &g_second_name_counters[DirectoryOf(backup)]);
  if (LinkFile(target, *second_name)) {
    if (!IdentityOfEntry(*second_name, kept)) FatalMessage(kBackupAccessDenied);
    return;
  }
  if (!IdentityOfEntry(target, kept) || !CopyFileWithTimes(target, *second_name)) {
    FatalMessage(kBackupAccessDenied);
  }
}

// Makes durable the backup slots' directories, each once.
void SyncBackupDirectories(const std::vector<WaitingSwap>& swaps) {
  std::set<std::string> synced;
  for (const WaitingSwap& swap : swaps) {
    if (synced.insert(DirectoryOf(swap.backup)).second && !SyncDirectoryOf(swap.backup)) {
      FatalMessage(kBackupAccessDenied);
    }
  }
}

void RemoveLeftNamesBeside(const std::string& target, const std::string& backup);

}  // namespace

void SwapWaitingVersions() {
  if (g_waiting_swaps.empty()) return;
  SetFatalGuard(nullptr);
  std::vector<WaitingSwap> swaps = std::move(g_waiting_swaps);
  g_waiting_swaps.clear();
  g_second_name_counters.clear();
  for (WaitingSwap& swap : swaps) {
    RemoveFile(swap.backup);
    if (!RenameFile(swap.second_name, swap.backup)) FatalMessage(kBackupAccessDenied);
  }
  // The slots' names reach the disk before any target changes: a file
  // system that orders the changes of each directory on its own must not
  // keep a new target and lose its backup.
  SyncBackupDirectories(swaps);
  for (WaitingSwap& swap : swaps) {
    SwapIntoPlace(&swap.file, swap.name, swap.target, swap.kept, swap.failure);
    RemoveLeftNamesBeside(swap.target, swap.backup);
  }
  ReleaseBreaks();
}

bool ReplacementWaitsFor(const std::string& path) {
  for (const WaitingSwap& swap : g_waiting_swaps) {
    if (swap.target == path) return true;
  }
  return false;
}

namespace {

// Makes the replacement of target by file (see ReplaceKeepingOldVersion)
// ready and lets it wait for the others of its group, with the breaks
// held and every fatal message preceded by the waiting swaps.
void WaitToSwap(File* file, const std::string& name, const std::string& target,
                const std::string& backup, int failure) {
  if (g_waiting_swaps.empty()) {
    HoldBreaks();
    SetFatalGuard(SwapWaitingVersions);
  }
  WaitingSwap swap;
  swap.file = std::move(*file);
  *file = File();
  swap.name = name;
  swap.target = target;
  swap.backup = backup;
  swap.failure = failure;
  GiveSecondName(target, backup, &swap.second_name, &swap.kept);
  g_waiting_swaps.push_back(std::move(swap));
  if (g_waiting_swaps.size() >= kSwapGroup) SwapWaitingVersions();
}

}  // namespace

void ReplaceKeepingOldVersion(File* file, const std::string& name, const std::string& target,
                              const std::string& backup, int failure) {
  WaitToSwap(file, name, target, backup, failure);
  SwapWaitingVersions();
}

namespace {

// True when the files at a and b hold the same bytes, with the same
// modification time.
bool SameCopy(const std::string& a, const std::string& b) {
  File file_a, file_b;
  FileIdentity identity_a, identity_b;
  bool same = OpenFile(a, &file_a) && OpenFile(b, &file_b) && IdentityOf(file_a, &identity_a) &&
              IdentityOf(file_b, &identity_b) && identity_a.size == identity_b.size &&
              identity_a.modified_ns == identity_b.modified_ns;
  std::vector<uint8_t> bytes_a(kCopyPieceSize), bytes_b(kCopyPieceSize);
  while (same) {
    const int32_t got = ReadFile(&file_a, bytes_a.data(), kCopyPieceSize);
    same = got >= 0 && ReadFile(&file_b, bytes_b.data(), kCopyPieceSize) == got &&
           std::equal(bytes_a.begin(), bytes_a.begin() + got, bytes_b.begin());
    if (got == 0) break;
  }
  CloseFile(&file_a);
  CloseFile(&file_b);
  return same;
}

// True when the entry at left is a second name or an exact copy of the
// file at one of the paths.
bool NamesOrCopies(const std::string& left, const std::vector<std::string>& paths) {
  FileIdentity left_identity;
  if (!IdentityOfEntry(left, &left_identity)) return false;
  for (const std::string& path : paths) {
    if (IsFile(path, left_identity) || SameCopy(left, path)) return true;
  }
  return false;
}

// The backup slot whose directory may hold names a killed run left: none in
// single-file mode, nor where the slot's path cannot be held.
std::string LeftNamesBackupSlot() {
  const std::string& destination = g_settings.destination_path;
  const std::string& directory = g_container.backup_directory;
  if (!g_container.tree_mode || !JoinedPathFits(destination, directory) ||
      !JoinedPathFits(JoinPath(destination, directory), g_entry.member_name)) {
    return std::string();
  }
  return BackupSlotPath();
}

// The names NameBeside gives that stood in each directory (as DirectoryOf
// gives it) when the apply pass first looked there for them, once the run's
// own names there were gone, and that have not been removed since: what
// runs that ended outright left.
std::map<std::string, std::vector<std::string>> g_left_names;

std::vector<std::string>* LeftNamesIn(const std::string& directory) {
  const auto [found, added] = g_left_names.try_emplace(directory);
  Listing listing;
  if (added && OpenListing(directory.empty() ? ".\\" : directory, &listing)) {
    DirectoryEntry entry;
    while (NextEntry(&listing, &entry)) {
      if (!entry.is_directory && IsNameBeside(entry.name)) {
        found->second.push_back(directory + entry.name);
      }
    }
    CloseListing(&listing);
  }
  return &found->second;
}

void RemoveLeftNamesBeside(const std::string& target, const std::string& backup) {
  std::vector<std::string> kept = {target};
  if (!backup.empty()) kept.push_back(backup);
  for (const std::string& beside : kept) {
    std::vector<std::string>* left = LeftNamesIn(DirectoryOf(beside));
    std::erase_if(*left, [&kept](const std::string& name) {
      return NamesOrCopies(name, kept) && DeleteFileEvenReadOnly(name);
    });
  }
}

}  // namespace

void RemoveLeftNames(const std::string& target) {
  RemoveLeftNamesBeside(target, LeftNamesBackupSlot());
}

void ForgetLeftNames() { g_left_names.clear(); }

void InstallEntry(const std::string& result_path, bool up_to_date) {
  const std::string& target = g_entry.target_path;
  if (!g_container.tree_mode) {
    ReplaceTarget(result_path, target);
  } else if (!up_to_date && FileExists(target)) {
    ReplaceWithBackup(result_path, target);
  } else {
    CopyToTarget(result_path, target);
  }
  RemoveLeftNames(target);
}

void StampUnnamedVersion(File* version) {
  SetFileStamp(version, DosStamp(g_entry.header.file_date, g_entry.header.file_time));
}

void InstallUnnamedVersion(File* file) {
  const std::string& target = g_entry.target_path;
  NewVersion version;
  version.file = std::move(*file);
  *file = File();
  if (!SyncFileAhead(&version.file)) FatalMessage(kCopyingTempFailed);
  MakeParentDirs(target);
  if (g_container.tree_mode && !FileExists(target)) {
    // Nothing to replace: the complete new version takes the target's name
    // in one step, which fails if a file took it meanwhile.
    if (!NameUnnamedFile(&version.file, target) || !CloseFile(&version.file)) {
      FatalMessage(kCopyingTempFailed);
    }
  } else if (g_container.tree_mode) {
    WaitToSwap(&version.file, FreeNameBeside(target), target, BackupSlot(target),
               kCopyingTempFailed);
    return;
  } else {
    version.name = FreeNameBeside(target);
    PutInPlace(&version, target, true);
  }
  RemoveLeftNames(target);
}

void CopyToTarget(const std::string& from, const std::string& to) {
  if (FileExists(to)) return;
  NewVersion version;
  WriteBeside(from, to, &version);
  PutInPlace(&version, to, false);
}

}  // namespace trelvan
