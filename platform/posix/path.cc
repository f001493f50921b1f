#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cctype>
#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace trelvan {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// *status: the entry's own state (a link's, not its target's).
bool EntryExists(const std::string& host_path, struct stat* status) {
  return lstat(host_path.c_str(), status) == 0;
}

// The state of a directory entry that is known to be a directory itself
// (not a link to one), as a look through its path with a trailing "/"
// would give it; null when the entry is not known to be one.
const struct stat* DirectoryState(const struct stat& entry) {
  return S_ISDIR(entry.st_mode) ? &entry : nullptr;
}

std::string Upper(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The names of one upper-case form in a directory: how many there are, and
// the smallest, so that the choice does not depend on the listing order.
struct NameForm {
  int count = 0;
  std::string smallest;
};

// The names of a directory as read, by their upper-case form, and the
// directory's state then.
struct Listing {
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec modified = {};
  std::unordered_map<std::string, NameForm> forms;
};

// By host directory, with a trailing "/".
std::unordered_map<std::string, Listing> g_listings;

// See ResolveBelow.
std::string g_below_dos;
std::string g_below_host;

bool SameState(const struct stat& status, const Listing& listing) {
  return status.st_dev == listing.device && status.st_ino == listing.inode &&
         status.st_mtim.tv_sec == listing.modified.tv_sec &&
         status.st_mtim.tv_nsec == listing.modified.tv_nsec;
}

void TakeState(const struct stat& status, Listing* listing) {
  listing->device = status.st_dev;
  listing->inode = status.st_ino;
  listing->modified = status.st_mtim;
}

void AddName(const std::string& name, Listing* listing) {
  NameForm& form = listing->forms[Upper(name)];
  if (form.count++ == 0 || form.smallest.compare(name) > 0) form.smallest = name;
}

// The directory's names, read again when it changed since they were read.
// known: the directory's state as a look has just given it, or null.
const Listing* CurrentListing(const std::string& directory, const struct stat* known) {
  struct stat status;
  if (known != nullptr) {
    status = *known;
  } else if (stat(directory.c_str(), &status) != 0) {
    return nullptr;
  }
  Listing& listing = g_listings[directory];
  if (SameState(status, listing)) return &listing;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    g_listings.erase(directory);
    return nullptr;
  }
  listing = Listing();
  TakeState(status, &listing);
  while (struct dirent* entry = readdir(dir)) AddName(entry->d_name, &listing);
  closedir(dir);
  // A change made by others within the same tick of the directory's clock
  // would leave its time as it is: names read from a directory changed
  // that recently are read again at the next look.
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec - status.st_mtim.tv_sec < 2) {
    listing.modified = {};
  }
  return &listing;
}

// The name of an entry of directory that equals name but for the case of
// ASCII letters; the smallest such name when there are several. False when
// there is none. known: as for CurrentListing.
bool FindCaseInsensitive(const std::string& directory, const struct stat* known,
                         const std::string& name, std::string* found) {
  const Listing* listing = CurrentListing(directory, known);
  if (listing == nullptr) return false;
  const auto match = listing->forms.find(Upper(name));
  if (match == listing->forms.end()) return false;
  *found = match->second.smallest;
  return true;
}

// The directory of host_path as the listings are kept by, and its name.
void SplitHostPath(const std::string& host_path, std::string* directory, std::string* name) {
  const size_t slash = host_path.find_last_of('/');
  *directory = slash == std::string::npos ? "./" : host_path.substr(0, slash + 1);
  *name = slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

// After a change of this layer's own: the directory's state now, so that
// the change is not taken for one made by others.
void TakeStateAfterOwnChange(const std::string& host_path, Listing* listing) {
  const size_t slash = host_path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : host_path.substr(0, slash + 1);
  struct stat status;
  if (stat(directory.c_str(), &status) == 0) TakeState(status, listing);
}

// prefix + "/" + level, without doubling a slash that prefix ends with.
std::string JoinLevel(const std::string& prefix, const std::string& level) {
  if (prefix.empty() || prefix.back() == '/') return prefix + level;
  return prefix + '/' + level;
}

// The levels of a DOS path after its root, without empty ones.
std::vector<std::string> SplitLevels(const std::string& dos_path, size_t start) {
  std::vector<std::string> levels;
  size_t i = start;
  while (i < dos_path.size()) {
    while (i < dos_path.size() && IsSeparator(dos_path[i])) ++i;
    size_t end = i;
    while (end < dos_path.size() && !IsSeparator(dos_path[end])) ++end;
    if (end > i) levels.push_back(dos_path.substr(i, end - i));
    i = end;
  }
  return levels;
}

// The number of leading levels whose path, taken exactly, exists: each level
// of an existing path exists as given, so the longest one is found by
// looking from the whole path upwards. prefixes[k] is the path of the first
// k levels. *status: the state of the entry found, where there is one.
size_t ExistingExactLevels(const std::vector<std::string>& prefixes, struct stat* status) {
  for (size_t k = prefixes.size() - 1; k > 0; --k) {
    if (EntryExists(prefixes[k], status)) return k;
  }
  return 0;
}

// Appends the levels from the first not known to exist exactly, resolving
// the case of each that has no entry of exactly its name (the last one kept
// exactly as given when last_exact). Below a level that exists in no form,
// nothing can exist: the rest is appended as given. known_missing: the
// first of them is known to have no entry of exactly its name.
// *existing_length follows the levels found to exist. host_state: the state
// of the directory host_path names, where it is known to be one, or null.
void AppendMissingLevels(const std::vector<std::string>& levels, size_t first, bool last_exact,
                         bool known_missing, const struct stat* host_state,
                         std::string* host_path, size_t* existing_length) {
  struct stat entry;
  for (size_t i = first; i < levels.size(); ++i) {
    const std::string& level = levels[i];
    const std::string exact = JoinLevel(*host_path, level);
    if (last_exact && i + 1 == levels.size()) {
      *host_path = exact;
      return;
    }
    const bool special = level == "." || level == "..";
    if (special || (!known_missing && EntryExists(exact, &entry))) {
      *host_path = exact;
      *existing_length = host_path->size();
      known_missing = false;
      host_state = special ? nullptr : DirectoryState(entry);
      continue;
    }
    std::string found;
    const std::string directory = host_path->empty() ? "./" : JoinLevel(*host_path, "");
    if (!FindCaseInsensitive(directory, host_state, level, &found)) {
      *host_path = exact;
      for (size_t j = i + 1; j < levels.size(); ++j) *host_path = JoinLevel(*host_path, levels[j]);
      return;
    }
    *host_path = JoinLevel(*host_path, found);
    *existing_length = host_path->size();
    known_missing = false;
    host_state = nullptr;
  }
}

}  // namespace

bool DriveRoot(char letter, std::string* host_directory) {
  char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (upper < 'C' || upper > 'Z') return false;
  std::string variable = std::string("TRELVAN_DRIVE_") + upper;
  const char* value = std::getenv(variable.c_str());
  if (value != nullptr && *value != '\0') {
    *host_directory = value;
    return true;
  }
  if (upper != 'C') return false;
  *host_directory = "/";
  return true;
}

// HostPath, with the last level taken exactly as given when last_exact,
// and the length of the part found to exist (see HostPathAndExistingPart).
bool ResolvePath(const std::string& dos_path, bool last_exact, std::string* host_path,
                 size_t* existing_length) {
  if (dos_path.empty() || dos_path.find('\0') != std::string::npos) return false;
  size_t i = 0;
  std::string result;
  if (!g_below_dos.empty() && dos_path.starts_with(g_below_dos)) {
    result = g_below_host;
    i = g_below_dos.size();
  } else if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(dos_path[0]))) {
    if (!DriveRoot(dos_path[0], &result)) return false;
    i = 2;
  } else if (IsSeparator(dos_path[0])) {
    result = "/";
  }
  const std::vector<std::string> levels = SplitLevels(dos_path, i);
  if (!levels.empty()) {
    std::vector<std::string> prefixes = {result};
    for (const std::string& level : levels) prefixes.push_back(JoinLevel(prefixes.back(), level));
    struct stat known_state;
    const size_t known = ExistingExactLevels(prefixes, &known_state);
    result = prefixes[known];
    *existing_length = result.size();
    AppendMissingLevels(levels, known, last_exact, true,
                        known > 0 ? DirectoryState(known_state) : nullptr, &result,
                        existing_length);
  } else {
    *existing_length = result.size();
  }
  if (IsSeparator(dos_path.back()) && (result.empty() || result.back() != '/')) result += '/';
  if (result.empty()) result = ".";
  *host_path = result;
  return true;
}

void ResolveBelow(const std::string& dos_directory, const std::string& host_directory) {
  g_below_dos = dos_directory;
  g_below_host = host_directory;
}

void NoteEntryAdded(const std::string& host_path) {
  std::string directory, name;
  SplitHostPath(host_path, &directory, &name);
  const auto kept = g_listings.find(directory);
  if (kept == g_listings.end()) return;
  AddName(name, &kept->second);
  TakeStateAfterOwnChange(host_path, &kept->second);
}

void NoteEntryRemoved(const std::string& host_path) {
  std::string directory, name;
  SplitHostPath(host_path, &directory, &name);
  const auto kept = g_listings.find(directory);
  if (kept == g_listings.end()) return;
  const auto form = kept->second.forms.find(Upper(name));
  if (form != kept->second.forms.end()) {
    if (form->second.count > 1) {
      // Which name of the form is the smallest now is not known: the names
      // are read again.
      g_listings.erase(kept);
      return;
    }
    kept->second.forms.erase(form);
  }
  TakeStateAfterOwnChange(host_path, &kept->second);
}

bool HostPath(const std::string& dos_path, std::string* host_path) {
  size_t existing_length;
  return ResolvePath(dos_path, false, host_path, &existing_length);
}

bool HostPathAndExistingPart(const std::string& dos_path, std::string* host_path,
                             size_t* existing_length) {
  return ResolvePath(dos_path, false, host_path, existing_length);
}

bool HostPathOfOwnName(const std::string& dos_path, std::string* host_path) {
  size_t existing_length;
  return ResolvePath(dos_path, true, host_path, &existing_length);
}

}  // namespace trelvan
