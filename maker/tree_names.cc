/*
 * Checks each name a tree patch will store against the patch format and the hosts' naming rules,
 * and collects one refusal line per failing name. Check gives each distinct name a single verdict.
 * Report joins the lines and adds a closing summary when names broke the 8.3 rule.
 */
#include "maker/tree_names.h"

#include "console/name_rules.h"
#include "container/container.h"
#include "maker/name_text.h"
#include "platform/host_name.h"

namespace trelvan {

namespace {

constexpr size_t kMaxNameLength = 255;  // a length-prefixed string

// Why the name breaks a rule of the hosts with long names, or empty.
std::string PortableFault(const std::string& name) {
  LevelFault fault = LevelFault::kNone;
  // The callback returns true as soon as a level has a fault, so fault holds that level's fault
  // and is not reset by a later clean level.
  AnyLevel(name, [&](std::string_view level) {
    fault = PortableLevelFault(level);
    return fault != LevelFault::kNone;
  });
  switch (fault) {
    case LevelFault::kNone: break;
    case LevelFault::kTooLong: return "has a level longer than 255 characters";
    case LevelFault::kCharacter:
      return "holds a character that Windows does not allow in names (< > : \" | ? * or a control "
             "character)";
    case LevelFault::kDotOrBlankAtEnd:
      return "has a level that ends in a dot or a blank, which Windows drops";
  }
  if (HoldsRunOwnName(name)) {
    return "has a level named as trelvan names its own temporary files (KVQ<n>.SWAP, .KEPT or .TEMP)";
  }
  return "";
}

// A name inside the tree it is joined to, as the applier takes it
// (container/container.h), and with no empty or "." level either.
bool IsStorableTreeName(const std::string& name) {
  return !name.empty() && IsTreeRelative(name) && !AnyLevel(name, [](std::string_view level) {
    return level.empty() || level == ".";
  });
}

}  // namespace

void RefusedNames::Check(const std::string& what, const std::string& name) {
  // A name already in checked_ fails the insert and returns here, so a repeated name adds no
  // second line and is not counted twice.
  if (!checked_.insert(name).second) return;
  const std::string refused = what + " " + Quoted(name) + " ";
  // The tests run in order and only the first that fails adds a line, so each name gets at most
  // one refusal.
  if (name.size() > kMaxNameLength) {
    Refuse(refused + "is " + std::to_string(name.size()) +
           " characters long, more than the 255 a patch holds for a name");
  } else if (name.find(':') != std::string::npos) {
    Refuse(refused + "holds a colon, which a patch would take for a drive");
  } else if (!IsStorableTreeName(name)) {
    Refuse(refused + "is not a name inside the tree");
  } else if (!long_names_ && !IsDosName(name)) {
    Refuse(refused + "is not an 8.3 name (each level at most 8 characters, a dot and 3 more)");
    // The count lets Report give one hint line for all such names, not one per name.
    ++not_dos_names_;
  } else if (std::string fault = PortableFault(name); !fault.empty()) {
    Refuse(refused + fault);
  }
}

std::string RefusedNames::Report() const {
  std::string report;
  // Lines are joined with a newline between them and none after the last. Since Refuse always runs
  // before not_dos_names_ grows, report is never empty when the "\n" below is added.
  for (const std::string& line : lines_) report += (report.empty() ? "" : "\n") + line;
  if (not_dos_names_ > 0) {
    // For example, a count of 2 gives "2 names are not 8.3 names" followed by the --long-names
    // hint.
    report += "\n" + std::to_string(not_dos_names_) +
              (not_dos_names_ == 1 ? " name is not an 8.3 name" : " names are not 8.3 names") +
              "; --long-names keeps long names, for trelvan on Linux and Windows (not for the DOS "
              "program)";
  }
  return report;
}

}  // namespace trelvan
