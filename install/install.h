// Putting a verified result in place of the current entry's target.
#ifndef TRELVAN_INSTALL_INSTALL_H_
#define TRELVAN_INSTALL_INSTALL_H_

#include <string>

namespace trelvan {

// Puts a copy of the result, stamped with the entry's date and time, in
// place of the target. In tree mode an existing target's old version goes
// into the backup directory (message 34 when it cannot); in single-file
// mode the old target is replaced. The target is never missing or half
// written: it holds its old version until the new one, complete and
// durable, takes its name in one step. Failures are fatal.
void InstallEntry(const std::string& result_path, bool up_to_date);

// Copies from to to, stamped with the current entry's date and time; does
// nothing when to already names a file that opens. The copy is written
// beside the target and moved into place only once complete and durable, so
// a target is never left half-written. Failures are fatal (messages 10 and
// 11).
void CopyToTarget(const std::string& from, const std::string& to);

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_INSTALL_H_
