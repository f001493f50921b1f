/*
 * Checks names against the 8.3 rule and against the names the run gives its own files.
 * RequireHostName combines the host check with the second rule.
 */
#include "console/name_rules.h"

#include <cctype>
#include <string_view>

#include "console/messages.h"
#include "platform/host_name.h"

namespace trelvan {

namespace {

// Matches KVQ, at least one digit, then one of the extensions, in any case. For example,
// "kvq12.swap" becomes "KVQ12.SWAP", the first non-digit after position 3 is at 5, and 10 - 5 is
// 5, so it matches.
bool IsRunOwnLevel(std::string_view level) {
  constexpr std::string_view kPrefix = "KVQ";
  constexpr std::string_view kExtensions[] = {".SWAP", ".KEPT", ".TEMP"};
  std::string upper;
  for (char c : level) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string_view extension : kExtensions) {
    // The size must exceed prefix plus extension, which demands at least one digit.
    if (upper.size() <= kPrefix.size() + extension.size() || !upper.starts_with(kPrefix) ||
        !upper.ends_with(extension)) {
      continue;
    }
    const size_t digits_end = upper.size() - extension.size();
    if (upper.find_first_not_of("0123456789", kPrefix.size()) == digits_end) return true;
  }
  return false;
}

}  // namespace

bool IsDosName(const std::string& path) {
  bool in_extension = false;
  int count = 0;
  for (char c : path) {
    if (c == '.') {
      in_extension = true;
      count = 0;
    } else if (c == '\\') {
      in_extension = false;
      count = 0;
    } else {
      ++count;
      // A ninth character in a name, or a fourth in an extension, fails the whole path.
      if (count >= (in_extension ? 4 : 9)) return false;
    }
  }
  return true;
}

bool HoldsRunOwnName(const std::string& path) { return AnyLevel(path, IsRunOwnLevel); }

void RequireHostName(const std::string& name) {
  if (!IsHostName(name) || HoldsRunOwnName(name)) FatalMessage(kNotDosNamesInPatch);
}

}  // namespace trelvan
