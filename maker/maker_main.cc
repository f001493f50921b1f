// trelvan-make: makes patch containers for trelvan.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "maker/maker_host.h"
#include "maker/parallel.h"
#include "maker/patch_maker.h"
#include "maker/progress.h"

namespace trelvan {
namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kMostThreads = 1024;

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
    "  -o, --output PATCH    the patch to write (required)\n"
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
    "  --skip START,LENGTH   single file: a byte range that may differ between\n"
    "                        copies of the file; the patch neither checks nor\n"
    "                        reads it\n"
    "  --rename NEW=OLD      tree mode: the member NEW was called OLD in older\n"
    "                        trees (names relative to the tree); a file moved\n"
    "                        to another directory is found without it\n"
    "  --threads N           work on N threads (default: one per processor); the\n"
    "                        patch is the same for any number\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n";

int UsageError(const std::string& text) {
  std::fprintf(stderr, "trelvan-make: %s\nTry 'trelvan-make --help'.\n", text.c_str());
  return kExitUsage;
}

bool ParseNumber(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || text[0] == '-' || number > 0x7FFFFFFF) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

std::string DosSeparators(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

int Main(int argc, char** argv) {
  MakerSettings settings;
  settings.threads = ProcessorCount();
  bool rename_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::fputs("trelvan-make " TRELVAN_VERSION "\n", stdout);
      return 0;
    } else if (arg == "-o" || arg == "--output") {
      if (!value(&settings.output)) return UsageError(arg + " needs a file name");
    } else if (arg == "--tree") {
      settings.tree = true;
    } else if (arg == "--small") {
      settings.goal = PatchGoal::kSmallRaw;
    } else if (arg == "--self") {
      settings.self = true;
    } else if (arg == "--applier") {
      if (!value(&settings.applier)) return UsageError(arg + " needs a file name");
    } else if (arg == "--info") {
      if (!value(&settings.info_file)) return UsageError(arg + " needs a file name");
    } else if (arg == "--backup") {
      if (!value(&text)) return UsageError(arg + " needs a name");
      settings.backup_name = DosSeparators(text);
    } else if (arg == "--skip") {
      size_t comma = std::string::npos;
      if (!value(&text) || (comma = text.find(',')) == std::string::npos ||
          !ParseNumber(text.substr(0, comma), &settings.skip.start) ||
          !ParseNumber(text.substr(comma + 1), &settings.skip.length)) {
        return UsageError("--skip needs START,LENGTH (numbers below 2^31)");
      }
      settings.skip_given = true;
    } else if (arg == "--threads") {
      uint32_t threads = 0;
      if (!value(&text) || !ParseNumber(text, &threads) || threads < 1 || threads > kMostThreads) {
        return UsageError("--threads needs a number from 1 to " + std::to_string(kMostThreads));
      }
      settings.threads = static_cast<int>(threads);
    } else if (arg == "--rename") {
      size_t equals = std::string::npos;
      if (!value(&text) || (equals = text.find('=')) == std::string::npos) {
        return UsageError("--rename needs NEW=OLD");
      }
      settings.renames.emplace_back(DosSeparators(text.substr(0, equals)),
                                    DosSeparators(text.substr(equals + 1)));
      rename_given = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option " + arg);
    } else {
      settings.inputs.push_back(arg);
    }
  }
  if (settings.output.empty()) return UsageError("no patch to write: give -o PATCH");
  if (settings.inputs.size() < 2) return UsageError("give at least one older version and the newest");
  if (settings.tree && settings.skip_given) return UsageError("--skip is for a single file, not --tree");
  if (!settings.tree && rename_given) return UsageError("--rename is for --tree");
  if (settings.applier.empty()) settings.applier = ApplierBesideMaker();
  settings.progress = StandardErrorIsTerminal();
  std::string error;
  bool made = false;
  try {
    made = MakePatch(settings, &error);
  } catch (const std::bad_alloc&) {
    EndProgress();
    error = "out of memory";
  }
  if (!made) {
    std::fprintf(stderr, "trelvan-make: %s\n", error.c_str());
    return kExitFailure;
  }
  return 0;
}

}  // namespace
}  // namespace trelvan

int main(int argc, char** argv) {
  // A full disk or a file size limit makes writes fail, reported like any
  // other failure, instead of ending the process with a partial file.
  trelvan::LetOversizedWritesFail();
  return trelvan::Main(argc, argv);
}
