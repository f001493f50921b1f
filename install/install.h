// Putting a verified result in place of the current entry's target.
#ifndef TRELVAN_INSTALL_INSTALL_H_
#define TRELVAN_INSTALL_INSTALL_H_

#include <string>

#include "platform/file.h"

namespace trelvan {

// Puts a copy of the result, stamped with the entry's date and time, in
// place of the target. In tree mode an existing target's old version goes
// into the backup directory (message 34 when it cannot); in single-file
// mode the old target is replaced. The target is never missing or half
// written: it holds its old version until the new one, complete and
// durable, takes its name in one step. Failures are fatal.
void InstallEntry(const std::string& result_path, bool up_to_date);

// The current entry's slot in the backup directory: destination\backup
// directory\member name. There is one slot per member; a later backup of the
// member replaces the earlier one. Ends the run when the path is too long.
std::string BackupSlotPath();

// For a check, before anything changes: true when the old version of target
// can be kept in the current entry's backup slot. The slot's path must fit
// (the "path too long" message otherwise), must not lead back to the target
// itself (a backup directory "" or "."), and no file may stand where its
// directories or the slot belong (message 34 for both). Unless quiet, a
// slot that is not usable ends the run.
bool BackupSlotUsable(const std::string& target, bool quiet);

// Forgets what BackupSlotUsable found out about the backup directory; each
// check pass starts with this.
void ForgetBackupDirectory();

// The backup slot of the current entry with its directories made; message
// 34 when it is the target itself.
std::string BackupSlot(const std::string& target);

// Puts file, a new version complete and durable made by CreatePendingFile
// for name (a free name beside target), in the target's place, with the
// breaks held: the target's old version gets a second name beside its
// backup slot (a link, or a copy where the file system cannot link), which
// takes the slot's name once the older backup there has gone and is made
// durable; the new version then swaps places with whatever the target
// holds, where the host can swap two names in one step. If that is not the
// old version kept (another program put a file there meanwhile), it goes
// back to the target, the new version is dropped and the run ends with
// message 34: no file at a target is ever replaced without being kept.
// Where the host cannot swap, the target is looked at just before the new
// version is renamed over it. Message 34 when the old version cannot be
// kept (the file is in use, say), failure when the new version cannot take
// the target's place. The file is closed. Replacements that wait (see
// InstallUnnamedVersion) are made first.
void ReplaceKeepingOldVersion(File* file, const std::string& name, const std::string& target,
                              const std::string& backup, int failure);

// Makes the replacements that wait, in their order, as
// ReplaceKeepingOldVersion does: their old versions take their backup
// slots' names, the slots' directories are synced once for all of them,
// and then each new version swaps places with its target. Until then the
// breaks are held, and a fatal message makes them first. Each pass that
// changes files calls it before its own changes of another kind and before
// its end.
void SwapWaitingVersions();

// True when a replacement that waits has path as its target.
bool ReplacementWaitsFor(const std::string& path);

// Removes what a run that ended outright (killed, or the power lost) left
// of its own beside target and, in tree mode, beside the current entry's
// backup slot: the names NameBeside gives that stood in their directories
// when the pass first looked there, where they are a second name or an
// exact copy (the same bytes and modification time) of the file now at
// target or in the slot. Called once the target holds its new version, with
// none of the run's own such names left; any other file of such a name
// stays.
void RemoveLeftNames(const std::string& target);

// Forgets which such names RemoveLeftNames found; each apply pass starts
// with this.
void ForgetLeftNames();

// Stamps the new version of the current entry, an unnamed file beside its
// target (see CreateUnnamedFile), with the entry's date and time, as soon
// as it is complete: whatever else changes before it is made durable, the
// file itself stays as it is. A stamp that cannot be set is left out.
void StampUnnamedVersion(File* version);

// Puts the new version of the current entry, an unnamed file beside its
// target stamped by StampUnnamedVersion, complete and verified, in place of
// the target, as InstallEntry does with a copy: durable before it takes the
// target's name, the old version kept in the backup directory in tree mode.
// An existing target in tree mode is replaced with a group of others: its
// old version gets its second name now and the replacement waits for
// SwapWaitingVersions (or the group to fill). Failures are fatal.
void InstallUnnamedVersion(File* version);

// Copies from to to, stamped with the current entry's date and time; does
// nothing when to already names a file that opens. The copy is written
// beside the target and moved into place only once complete and durable, so
// a target is never left half-written. Failures are fatal (messages 10 and
// 11).
void CopyToTarget(const std::string& from, const std::string& to);

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_INSTALL_H_
