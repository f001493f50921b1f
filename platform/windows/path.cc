#include "platform/path.h"

#include <cctype>

#include "platform/windows/windows_api.h"

namespace trelvan {

bool DriveRoot(char letter, std::string* host_directory) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'C' || upper > 'Z') return false;
  if ((GetLogicalDrives() & (1u << (upper - 'A'))) == 0) return false;
  *host_directory = std::string(1, upper) + ":\\";
  return true;
}

bool HostPath(const std::string& dos_path, std::string* host_path) {
  if (dos_path.empty() || dos_path.find('\0') != std::string::npos) return false;
  *host_path = DosPathFromHost(dos_path);
  return true;
}

// Names are found whatever their case by the file system itself.
bool HostPathOfOwnName(const std::string& dos_path, std::string* host_path) {
  return HostPath(dos_path, host_path);
}

// The system finds names without regard to case itself: nothing is kept.
void NoteEntryAdded(const std::string&) {}
void NoteEntryRemoved(const std::string&) {}

}  // namespace trelvan
