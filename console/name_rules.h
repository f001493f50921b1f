// The rules for names: the 8.3 rule of DOS, which the maker keeps by default
// so that its patches stay fit for the DOS program, and the rule that takes
// its place on this host for the names in a patch.
#ifndef TRELVAN_CONSOLE_NAME_RULES_H_
#define TRELVAN_CONSOLE_NAME_RULES_H_

#include <string>

namespace trelvan {

// True when every run of characters before a "." or "\" has at most 8
// characters and every run after a "." at most 3.
bool IsDosName(const std::string& path);

// True when some level of path is a name the run gives files of its own
// (KVQ<n>.SWAP beside targets and backups, KVQ<n>.KEPT and KVQ<n>.TEMP in
// the temp directory), in any case. Such an extension is longer than any
// DOS name has; on a host with long names a patch must still never name one.
bool HoldsRunOwnName(const std::string& path);

// Fatal message 35 unless this host can hold every level of name
// (platform/host_name.h) and none is a name the run gives its own files.
void RequireHostName(const std::string& name);

}  // namespace trelvan

#endif  // TRELVAN_CONSOLE_NAME_RULES_H_
