// Writing the whole files that a tree-mode container carries.
#ifndef TRELVAN_INSTALL_EMBEDDED_H_
#define TRELVAN_INSTALL_EMBEDDED_H_

namespace trelvan {

// A check, right after ReadNextEntry returned kind 2: reads the header,
// passes over the data, and makes sure the apply pass can write the file:
// what stands at the embedded target path must be a file that is not
// read-only (message 9 otherwise), and when it holds other bytes than the
// new file its backup slot must be usable (see BackupSlotUsable). Plans the
// room of the file and of the backup of what it replaces. Unless quiet a refusal ends the run; quiet, it returns false.
bool CheckEmbeddedFile(bool quiet);

// The apply pass, right after ReadNextEntry returned kind 2: reads the
// header and writes the file to the embedded target path, making its
// directories and stamping it, and leaves the patch file at the next entry.
// A file of the user's that stood there with other bytes is kept in the
// backup directory, as a replaced file is. The file is written beside its
// target and takes its place in one step once complete and durable.
// Failures are fatal (messages 3, 9 and 34).
void ExtractEmbeddedFile();

}  // namespace trelvan

#endif  // TRELVAN_INSTALL_EMBEDDED_H_
