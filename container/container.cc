/*
 * Opens the patch named in the settings, finds the container through a trailer at the end of the
 * file, checks magic and version, and fills g_container. Reading keeps a fixed order: trailer,
 * header, info text, backup name. After ReadPatchContainer, the file position is therefore the
 * first entry. Every failure ends the run with a fatal message. IsTreeRelative and LiesInside
 * compare names against a tree by their levels.
 */
#include "container/container.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "console/messages.h"
#include "console/name_rules.h"
#include "console/output.h"
#include "console/run_settings.h"
#include "container/format.h"
#include "delta/block_io.h"

namespace trelvan {

ContainerState g_container;

namespace {

// Finds the container through the trailer and reads its 76-byte header.
// Fatal message 13 when either cannot be read.
void ReadTrailerAndHeader(uint32_t* trailer_magic, uint8_t header[kPatchHeaderSize]) {
  File* file = &g_container.patch_file;
  int64_t size = FileSize(*file);
  uint8_t trailer[kTrailerSize];
  // A file shorter than the trailer is refused before any seek to a negative position.
  if (size < kTrailerSize || !SeekFile(file, size - kTrailerSize) ||
      !ReadBlock(file, trailer, kTrailerSize)) {
    FatalMessage(kUnreadablePatch);
  }
  *trailer_magic = LoadU32(trailer + 4);
  // The trailer's first word is the distance from the end of the file back to the header. For
  // example, a size of 1000 and a stored value of 120 place the header at 880.
  int64_t header_position = size - static_cast<int64_t>(LoadU32(trailer));
  if (!SeekFile(file, header_position) || !ReadBlock(file, header, kPatchHeaderSize)) {
    FatalMessage(kUnreadablePatch);
  }
}

// The info text and the backup directory name right after the header.
// Fatal message 15 when they cannot be read, or when a tree-mode backup
// directory would leave the destination tree.
void ReadInfoAndBackupName(const uint8_t header[kPatchHeaderSize]) {
  File* file = &g_container.patch_file;
  uint16_t info_length = LoadU16(header + kHeaderInfoLengthOffset);
  // The length is checked against the limit before the buffer is allocated.
  if (info_length > kMaxInfoLength) FatalMessage(kNoPatchFile);
  std::string info(info_length, '\0');
  if (!ReadBlock(file, info.data(), info_length)) FatalMessage(kNoPatchFile);
  g_container.info_text = info;
  if (!ReadPrefixedString(file, &g_container.backup_directory)) FatalMessage(kNoPatchFile);
  // In tree mode the backup directory is made below the destination, so it must not escape it.
  if (header[kHeaderKindOffset] == kTreeModeKind && !IsTreeRelative(g_container.backup_directory)) {
    FatalMessage(kNoPatchFile);
  }
}

}  // namespace

void ReadPatchContainer() {
  // Closes a patch file left open by an earlier call, then resets every field to its default.
  CloseFile(&g_container.patch_file);
  g_container = ContainerState();
  if (!OpenFile(g_settings.patch_name, &g_container.patch_file)) FatalMessage(kCannotOpenPatch);

  uint32_t trailer_magic;
  uint8_t header[kPatchHeaderSize];
  ReadTrailerAndHeader(&trailer_magic, header);
  // Both the trailer and the header must carry the magic.
  if (trailer_magic != kContainerMagic || LoadU32(header) != kContainerMagic) {
    FatalMessage(kNoPatchFile);
  }
  ReadInfoAndBackupName(header);

  uint32_t version = LoadU32(header + kHeaderVersionOffset);
  if (version != kFormatVersion) {
    ShowMessage(kWrongVersion);
    // The version and ".htm" are written right after message 16's text, which ends with a site
    // path.
    FatalText(IntToText(static_cast<int32_t>(version)) + ".htm");
  }
  g_container.tree_mode = header[kHeaderKindOffset] == kTreeModeKind;
  // The backup directory is made below the destination as members are.
  if (g_container.tree_mode) RequireHostName(g_container.backup_directory);
  // The backup name is the last thing read, so the current position is the first entry.
  g_container.first_entry_position = static_cast<uint32_t>(FilePosition(g_container.patch_file));
}

void ShowInfoText(const std::string& info_text) {
  std::string shown;
  for (size_t i = 0; i < info_text.size(); ++i) {
    // "#%" stops output without the extra line break. A 0 byte becomes CR LF, so "A\0B#%C" shows
    // "A\r\nB".
    if (info_text[i] == '#' && i + 1 < info_text.size() && info_text[i + 1] == '%') {
      ConsoleWrite(shown);
      return;
    }
    shown += info_text[i] == '\0' ? std::string("\r\n") : std::string(1, info_text[i]);
  }
  ConsoleWrite(shown + "\r\n");
}

void OpenPatchContainer() {
  ReadPatchContainer();
  ShowInfoText(g_container.info_text);
  WaitForKey();
}

bool ReadPrefixedString(File* file, std::string* text) {
  text->clear();
  uint8_t length;
  // The one-byte length limits the string to 255 characters.
  if (!ReadBlock(file, &length, 1)) return false;
  std::string read(length, '\0');
  if (!ReadBlock(file, read.data(), length)) return false;
  *text = read;
  return true;
}

bool IsTreeRelative(const std::string& name) {
  // A leading separator would make the name absolute.
  if (!name.empty() && (name[0] == '\\' || name[0] == '/')) return false;
  if (name.find(':') != std::string::npos || name.find('\0') != std::string::npos) return false;
  size_t level_start = 0;
  // "<=" lets the last level, after the final separator, be checked too. For "a\..", the levels
  // are "a" and "..", so the name is refused.
  while (level_start <= name.size()) {
    size_t level_end = name.find_first_of("\\/", level_start);
    if (level_end == std::string::npos) level_end = name.size();
    // Only a level that is exactly ".." is refused; "..." passes.
    if (name.compare(level_start, level_end - level_start, "..") == 0) return false;
    level_start = level_end + 1;
  }
  return true;
}

namespace {

// The levels of a name, leaving out empty and "." ones, in upper case.
std::vector<std::string> LevelsOf(const std::string& name) {
  std::vector<std::string> levels;
  std::string level;
  // Reaching i == size flushes the last level.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\' || name[i] == '/') {
      if (!level.empty() && level != ".") levels.push_back(level);
      level.clear();
    } else {
      level += static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
    }
  }
  return levels;
}

}  // namespace

bool LiesInside(const std::string& name, const std::string& directory) {
  const std::vector<std::string> name_levels = LevelsOf(name);
  const std::vector<std::string> directory_levels = LevelsOf(directory);
  // For example, "Sub\X.DAT" gives {SUB, X.DAT}, and ".\sub" gives {SUB}, which is a prefix, so
  // the result is true. An empty directory list always gives false.
  return !directory_levels.empty() && directory_levels.size() <= name_levels.size() &&
         std::equal(directory_levels.begin(), directory_levels.end(), name_levels.begin());
}

}  // namespace trelvan
