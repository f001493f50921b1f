// Putting a verified result in place of the current entry's target.
#ifndef TRELVAN_INSTALL_INSTALL_H_
#define TRELVAN_INSTALL_INSTALL_H_

#include <string>

namespace trelvan {

// In tree mode moves an existing target into the backup directory first
// (message 34 when that fails); in single-file mode the old target is
// replaced. Then copies the result to the target with the entry's stamp.
// Failures are fatal.
void InstallEntry(const std::string& result_path, bool up_to_date);

// Copies from to to, stamped with the current entry's date and time; does
// nothing when to already names a file that opens. The copy is written
// beside the target and moved into place only once complete, so a target
// is never left half-written. Failures are fatal (messages 10 and 11).
void CopyToTarget(const std::string& from, const std::string& to);

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_INSTALL_H_
