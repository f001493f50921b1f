// trelvan-make: makes patch containers for trelvan.
#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "maker/maker_host.h"
#include "maker/parallel.h"
#include "maker/patch_maker.h"
#include "maker/progress.h"

namespace trelvan {
namespace {

// Exit status for a mistake on the command line; a failure in making the patch returns
// kExitFailure instead.
constexpr int kExitUsage = 2;
// Upper bound for --threads, checked together with the lower bound of 1 in Main.
constexpr uint32_t kMostThreads = 1024;
const char kSkipNeeds[] = "--skip needs START,LENGTH (numbers below 2^31)";
const char kRenameNeeds[] = "--rename needs NEW=OLD";
const char kThreadsNeeds[] = "--threads needs a number from 1 to 1024";

const char kUsage[] =
    "Usage: trelvan-make [options] -o PATCH OLD... NEW\n"
    "       trelvan-make [options] --tree -o PATCH OLDDIR... NEWDIR\n"
    "\n"
    "Makes a patch that brings any of the older versions OLD... (oldest first,\n"
    "at most 20) up to NEW, for trelvan to apply. With --tree the arguments are\n"
    "directories: the patch updates every file that changed, adds the new ones\n"
    "and keeps the replaced ones in a backup directory.\n"
    "\n"
    "Options:\n"
    "  -o, --output PATCH    the patch to write (required); - for standard\n"
    "                        output. A link is followed; a pipe or a terminal\n"
    "                        is written through\n"
    "  --tree                the arguments are directory trees\n"
    "  --small               make the patch as small as possible as it is, for\n"
    "                        storing or sending it uncompressed (the default is\n"
    "                        smallest once compressed)\n"
    "  --self                write a self-applying program: trelvan with the\n"
    "                        patch appended (PATCH may have any name)\n"
    "  --applier FILE        the trelvan program for --self (default: the one\n"
    "                        beside trelvan-make)\n"
    "  --info FILE           UTF-8 text that trelvan shows before it patches\n"
    "                        (at most 1002 characters of code page 437)\n"
    "  --backup NAME         tree mode: the backup directory (default BACKUP)\n"
    "  --long-names          tree mode: names may be longer than 8.3 (up to 255\n"
    "                        characters), for trelvan on Linux and Windows; by\n"
    "                        default they keep the 8.3 rule, so that the DOS\n"
    "                        program can apply the patch too\n"
    "  --skip START,LENGTH   single file: a byte range that may differ between\n"
    "                        copies of the file; the patch neither checks nor\n"
    "                        reads it\n"
    "  --rename NEW=OLD      tree mode: the member NEW was called OLD in older\n"
    "                        trees (names relative to the tree); a file moved\n"
    "                        to another directory is found without it\n"
    "  --threads N           work on N threads (default: one per processor); the\n"
    "                        patch is the same for any number\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n"
    "  --                    end the options: every later argument is a file\n";

// Writes the message and a pointer to --help on standard error, and returns the status for Main to
// pass on, so each check ends with return UsageError(...).
int UsageError(const std::string& text) {
  std::fprintf(stderr, "trelvan-make: %s\nTry 'trelvan-make --help'.\n", text.c_str());
  return kExitUsage;
}

// Accepts only a whole number below 2^31, in the forms strtoull reads with base 0: "0x400" and
// "1024" both give 1024, and "010" gives 8. An empty text is refused first, because strtoull would
// read it as 0 with nothing left over. A leading minus is refused because strtoull would wrap it
// to a huge value.
bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || text[0] == '-' || number > 0x7FFFFFFF) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

// Turns every forward slash into a backslash, so sub/a.txt becomes sub\a.txt. The --backup name
// and both names of --rename go through it.
std::string DosSeparators(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

// A count of bytes with its thousands set apart: 20,123,456.
std::string ByteCount(int64_t bytes) {
  std::string digits = std::to_string(bytes);
  std::string grouped;
  // A comma goes before each digit that starts a group of three, counted from the right. For
  // 20123456 (8 digits) that is before index 2 and index 5, giving 20,123,456.
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

// The line that closes a run: what was written, how large, and how it is
// meant to be shipped. On standard error, which standard output as the
// patch leaves free.
std::string Summary(const MakerSettings& settings, const PatchSizes& sizes) {
  std::string name = settings.output == "-" ? "standard output" : "\"" + settings.output + "\"";
  std::string line = "trelvan-make: wrote " + name + ", " + ByteCount(sizes.total) + " bytes";
  if (settings.self) {
    // With --self the total holds both parts, so the patch's share is the total less the applier.
    line += ": a self-applying program, the applier " + ByteCount(sizes.applier) +
            " bytes and the patch " + ByteCount(sizes.total - sizes.applier);
  }
  if (settings.goal == PatchGoal::kSmallRaw) return line + ", made to be shipped as it is\n";
  return line + ".\nIt is made to be compressed for shipping (with xz or in a zip archive, for "
                "instance), which\nmakes it far smaller; --small makes a patch to ship as it is.\n";
}

// What the trees hold that the patch cannot carry, a line for each item and
// the count after them; empty when the patch carries everything.
std::string NotCarriedText(const std::vector<std::string>& items) {
  if (items.empty()) return "";
  std::string text;
  for (const std::string& item : items) text += "trelvan-make: not carried: " + item + "\n";
  // With one item the closing line reads "1 item of the trees is not carried by the patch".
  bool one = items.size() == 1;
  return text + "trelvan-make: " + std::to_string(items.size()) + (one ? " item" : " items") +
         " of the trees " + (one ? "is" : "are") + " not carried by the patch\n";
}

// Long options without a short form, by the value getopt_long gives them.
enum LongOption : int {
  // Values start at 256, so none equals a character that getopt_long returns for a short option,
  // ':' or '?'.
  kTree = 256,
  kSmall,
  kSelf,
  kApplier,
  kInfo,
  kBackup,
  kLongNames,
  kSkip,
  kRename,
  kThreads,
  kVersion,
};

// The all-zero entry ends the table, as getopt_long requires.
const option kOptions[] = {
    {"output", required_argument, nullptr, 'o'}, {"tree", no_argument, nullptr, kTree},
    {"small", no_argument, nullptr, kSmall},      {"self", no_argument, nullptr, kSelf},
    {"applier", required_argument, nullptr, kApplier},
    {"info", required_argument, nullptr, kInfo},  {"backup", required_argument, nullptr, kBackup},
    {"long-names", no_argument, nullptr, kLongNames},
    {"skip", required_argument, nullptr, kSkip},  {"rename", required_argument, nullptr, kRename},
    {"threads", required_argument, nullptr, kThreads},
    {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// What an option given without its value needs.
std::string MissingValue(int option, const std::string& typed) {
  // option is optopt, the option that getopt_long found without its value; -o, --applier and
  // --info fall to the default.
  switch (option) {
    case kBackup: return typed + " needs a name";
    case kSkip: return kSkipNeeds;
    case kRename: return kRenameNeeds;
    case kThreads: return kThreadsNeeds;
    default: return typed + " needs a file name";
  }
}

// The option as the user typed it, for messages: the last argument read,
// or the letter of a short option in a group.
std::string TypedOption(char** argv, int option) {
  // optind - 1 is the last argument getopt_long read. A short option gives just its own letter,
  // even inside a group such as -xq. Anything else, such as a long option or an optopt of 0, names
  // the last argument up to any '=', so --skip=1 gives --skip.
  std::string last = argv[optind - 1];
  if (option > 0 && option < 256 && last.compare(0, 2, "--") != 0) {
    return std::string("-") + static_cast<char>(option);
  }
  size_t equals = last.find('=');
  return equals == std::string::npos ? last : last.substr(0, equals);
}

int Main(int argc, char** argv) {
  MakerSettings settings;
  settings.threads = ProcessorCount();
  bool rename_given = false;
  // Silences getopt_long's own messages, so each error is reported once, through UsageError.
  opterr = 0;
  int option = 0;
  // A leading ":" tells an option without its value (':') from an
  // unknown one ('?').
  while ((option = getopt_long(argc, argv, ":ho:", kOptions, nullptr)) != -1) {
    // optarg is null for options without a value.
    std::string text = optarg != nullptr ? optarg : "";
    switch (option) {
      // Help and version return at once, before the checks after the loop, so they need neither -o
      // nor inputs.
      case 'h':
        std::fputs(kUsage, stdout);
        return 0;
      case kVersion:
        std::fputs("trelvan-make " TRELVAN_VERSION "\n", stdout);
        return 0;
      case 'o': settings.output = text; break;
      case kTree: settings.tree = true; break;
      case kSmall: settings.goal = PatchGoal::kSmallRaw; break;
      case kSelf: settings.self = true; break;
      case kApplier: settings.applier = text; break;
      case kInfo: settings.info_file = text; break;
      case kBackup: settings.backup_name = DosSeparators(text); break;
      case kLongNames: settings.long_names = true; break;
      // START and LENGTH are split at the first comma. A text with a second comma fails, because
      // that comma stays in LENGTH and stops the number early.
      case kSkip: {
        size_t comma = text.find(',');
        if (comma == std::string::npos ||
            !ParseNumber(text.substr(0, comma), &settings.skip.start) ||
            !ParseNumber(text.substr(comma + 1), &settings.skip.length)) {
          return UsageError(kSkipNeeds);
        }
        settings.skip_given = true;
        break;
      }
      case kThreads: {
        uint32_t threads = 0;
        if (!ParseNumber(text, &threads) || threads < 1 || threads > kMostThreads) {
          return UsageError(kThreadsNeeds);
        }
        settings.threads = static_cast<int>(threads);
        break;
      }
      // The split is at the first '=', so NEW cannot hold '=' while OLD can. Each --rename adds
      // one pair.
      case kRename: {
        size_t equals = text.find('=');
        if (equals == std::string::npos) return UsageError(kRenameNeeds);
        settings.renames.emplace_back(DosSeparators(text.substr(0, equals)),
                                      DosSeparators(text.substr(equals + 1)));
        rename_given = true;
        break;
      }
      case ':': return UsageError(MissingValue(optopt, TypedOption(argv, optopt)));
      // Any other value, such as '?' for an unknown option, ends the run.
      default: return UsageError("unknown option " + TypedOption(argv, optopt));
    }
  }
  // The arguments left after the options are the inputs, the older versions first and the newest
  // last.
  settings.inputs.assign(argv + optind, argv + argc);
  // These checks run only after every option is read, so the order of options does not matter.
  // --skip, --rename or --long-names given for the wrong mode is refused here rather than ignored.
  if (settings.output.empty()) return UsageError("no patch to write: give -o PATCH");
  if (settings.inputs.size() < 2) return UsageError("give at least one older version and the newest");
  if (settings.tree && settings.skip_given) return UsageError("--skip is for a single file, not --tree");
  if (!settings.tree && rename_given) return UsageError("--rename is for --tree");
  if (!settings.tree && settings.long_names) return UsageError("--long-names is for --tree");
  // The default applier is looked up only when --applier was not given.
  if (settings.applier.empty()) settings.applier = ApplierBesideMaker();
  // Progress is shown only when standard error is a terminal.
  settings.progress = StandardErrorIsTerminal();
  std::string error;
  bool made = false;
  PatchSizes sizes;
  std::vector<std::string> not_carried;
  try {
    made = MakePatch(settings, &sizes, &not_carried, &error);
  } catch (const std::bad_alloc&) {
    EndProgress();
    error = "out of memory";
  }
  if (!made) {
    // error may hold several lines, and each is printed with its own prefix. For "a\nb", the loop
    // prints a and the line after it prints b.
    size_t line_start = 0;
    for (size_t line_end; (line_end = error.find('\n', line_start)) != std::string::npos;
         line_start = line_end + 1) {
      std::fprintf(stderr, "trelvan-make: %s\n", error.substr(line_start, line_end - line_start).c_str());
    }
    std::fprintf(stderr, "trelvan-make: %s\n", error.substr(line_start).c_str());
    return kExitFailure;
  }
  // Reached only on success: the items not carried, then the summary, both on standard error,
  // leaving standard output free for the patch.
  std::fputs((NotCarriedText(not_carried) + Summary(settings, sizes)).c_str(), stderr);
  return 0;
}

}  // namespace
}  // namespace trelvan

int main(int argc, char** argv) {
  // A full disk or a file size limit makes writes fail, reported like any
  // other failure, instead of ending the process with a partial file.
  trelvan::LetOversizedWritesFail();
  // Set before Main, so every allocation of the run follows it.
  trelvan::KeepFreedMemory();
  return trelvan::Main(argc, argv);
}
