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

namespace {

// See ResolveBelow.
std::string g_below_dos;
std::string g_below_host;

}  // namespace

void ResolveBelow(const std::string& dos_directory, const std::string& host_directory) {
  g_below_dos = dos_directory;
  g_below_host = host_directory;
}

bool HostPath(const std::string& dos_path, std::string* host_path) {
  if (dos_path.empty() || dos_path.find('\0') != std::string::npos) return false;
  const bool below = !g_below_dos.empty() && dos_path.starts_with(g_below_dos);
  *host_path = below ? g_below_host + DosPathFromHost(dos_path.substr(g_below_dos.size()))
                     : DosPathFromHost(dos_path);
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
