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

// Puts the target's old version into its backup slot and leaves the target
// itself as it is: a second name beside the slot, a link or where the file
// system cannot link a copy, takes the slot's name once the older backup
// there has gone. Called with the breaks held; they are let through while a
// copy is made. Message 34 when no second name can be made (the file is in
// use, say), with the older backup still there, or when it cannot take the
// slot's name.
void KeepOldVersion(const std::string& target, const std::string& backup);

// Stamps the new version of the current entry, an unnamed file beside its
// target (see CreateUnnamedFile), with the entry's date and time, as soon
// as it is complete: whatever else changes before it is made durable, the
// file itself stays as it is. A stamp that cannot be set is left out.
void StampUnnamedVersion(File* version);

// Puts the new version of the current entry, an unnamed file beside its
// target stamped by StampUnnamedVersion, complete and verified, in place of
// the target, as InstallEntry does with a copy: durable before it takes the
// target's name, the old version kept in the backup directory in tree mode.
// The file is closed. Failures are fatal.
void InstallUnnamedVersion(File* version);

// Copies from to to, stamped with the current entry's date and time; does
// nothing when to already names a file that opens. The copy is written
// beside the target and moved into place only once complete and durable, so
// a target is never left half-written. Failures are fatal (messages 10 and
// 11).
void CopyToTarget(const std::string& from, const std::string& to);

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_INSTALL_H_
