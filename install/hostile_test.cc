// The real program against hostile patches, odd trees and hostile hosts. A
// run either refuses before its first change, with the right message and
// every file as it was, or finishes with every file its new version, every
// file of the user's it replaced in the backup directory, and nothing of its
// own left behind. Nothing outside the tree ever changes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "delta/checksum.h"
#include "testing/container_writer.h"
#include "testing/held_run.h"
#include "testing/run_scenario.h"
#include "testing/sanitizer.h"
#include "testing/scratch_directory.h"
#include "testing/system_call_trace.h"
#include "testing/terminal_harness.h"

namespace trelvan {
namespace {

namespace fs = std::filesystem;

// Every entry below a host directory as it stands: kind and permissions, and
// the contents of a file or the target of a link. Links are not followed.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat status;
    if (lstat(it->path().c_str(), &status) != 0) continue;
    std::string what = std::to_string(status.st_mode);
    if (S_ISREG(status.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      what += " " + bytes.str();
    } else if (S_ISLNK(status.st_mode)) {
      what += " -> " + fs::read_symlink(it->path()).string();
    }
    entries[fs::relative(it->path(), root).string()] = what;
  }
  return entries;
}

// The regular files below a host directory and their contents.
std::map<std::string, std::string> FilesWithContents(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& [name, what] : Snapshot(root)) {
    if (S_ISREG(static_cast<mode_t>(std::stoul(what)))) {
      files[name] = what.substr(what.find(' ') + 1);
    }
  }
  return files;
}

// A file system of its own and of a few hundred KiB (tmpfs), mounted at a
// host directory while the test runs, with room for at most entries files
// and directories (its root among them) when entries is set. Only root may
// mount one.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& host_directory, size_t bytes, int entries)
      : host_(host_directory) {
    fs::create_directories(host_);
    std::string options = "size=" + std::to_string(bytes);
    if (entries > 0) options += ",nr_inodes=" + std::to_string(entries);
    mounted_ = mount("tmpfs", host_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(host_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string host_;
  bool mounted_ = false;
};

ContainerLayout TreePatch(std::vector<EntryLayout> entries, const std::string& backup = "BACKUP") {
  ContainerLayout layout;
  layout.backup_directory = backup;
  layout.entries = std::move(entries);
  return layout;
}

ContainerLayout SingleFilePatch(EntryLayout entry) {
  ContainerLayout layout;
  layout.kind = 1;
  layout.entries = {std::move(entry)};
  return layout;
}

// A patched file whose entry declares a newest version of 2 GiB - 1 byte:
// the step's output is as large, as far as the program can tell before it
// runs it.
EntryLayout DeclaresHugeResult(const std::string& old_bytes) {
  EntryLayout entry = PatchedFile("", old_bytes, "new");
  entry.header.new_size = 0x7FFFFFFF;
  return entry;
}

// A patched file whose old version has another name.
EntryLayout RenamedFile(const std::string& member_name, const std::string& old_name,
                        const std::string& old_bytes, const std::string& new_bytes) {
  EntryLayout entry = PatchedFile(member_name, old_bytes, new_bytes);
  entry.steps[0].name = old_name;
  return entry;
}

void MakeFifo(const ScratchDirectory& dir, const std::string& name) {
  fs::create_directories(fs::path(dir.Host(name)).parent_path());
  ASSERT_EQ(mkfifo(dir.Host(name).c_str(), 0644), 0);
}

const std::string kBigNew(600 * 1024, 'N');
const std::string kBigOldA(600 * 1024, 'a');
const std::string kBigOldB(600 * 1024, 'b');
const std::string kHalfOldA(300 * 1024, 'a');
const std::string kHalfOldB(300 * 1024, 'b');

// Where a small file system is mounted for a case, how large it is and how
// many entries it can hold (no limit when 0).
struct SmallDisk {
  SmallDisk(const char* mounted_at = nullptr, size_t size = 1024 * 1024, int most_entries = 0)
      : at(mounted_at), bytes(size), entries(most_entries) {}
  const char* at;
  size_t bytes;
  int entries;
};

// An instant of the apply pass: as the program enters its first call of the
// system call `call` whose line in the trace shows `showing` (a name, as a
// part of its host path).
struct Instant {
  const char* call = nullptr;
  const char* showing = nullptr;
};

// The system calls the program names and removes files with.
constexpr char kNamingCalls[] = "link,linkat,rename,renameat,renameat2,unlink,unlinkat";

// Which call of its kind, counted from 1 in the thread that makes it, the
// instant is in a trace of the same run; 0 when the run never gets there.
int OrdinalOf(const std::vector<std::string>& trace, const Instant& instant) {
  std::map<std::string, int> calls_by_thread;
  const std::regex call(std::string(R"re(^(\d+) +)re") + instant.call + R"re(\()re");
  for (const std::string& line : trace) {
    std::smatch match;
    if (!std::regex_search(line, match, call)) continue;
    const int ordinal = ++calls_by_thread[match[1]];
    if (line.find(instant.showing) != std::string::npos) return ordinal;
  }
  return 0;
}

// The processes of the program that run in the host directory.
std::vector<pid_t> ProgramsIn(const std::string& host_directory) {
  const fs::path binary = fs::canonical(TRELVAN_BINARY);
  const fs::path directory = fs::canonical(host_directory);
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(process.path() / "exe", gone) == binary &&
        fs::read_symlink(process.path() / "cwd", gone) == directory) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// Waits until an entry called name appears in the host directory, or until
// finished is ready; true when it appeared.
bool WaitForEntry(const std::string& host_directory, const std::string& name,
                  const std::future<RunResult>& finished) {
  const int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, host_directory.c_str(), IN_CREATE | IN_MOVED_TO);
  bool appeared = fs::exists(fs::path(host_directory) / name);
  while (!appeared && finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    struct pollfd readable = {watch, POLLIN, 0};
    if (poll(&readable, 1, 100) <= 0) continue;
    alignas(struct inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
      appeared |= event->len > 0 && name == event->name;
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  close(watch);
  return appeared;
}

struct HostileCase {
  const char* name;
  ContainerLayout patch;
  std::vector<std::string> arguments;  // after the patch's name
  std::function<void(const ScratchDirectory&)> set_up;
  // The console line of the refusal; empty when the run must finish.
  std::string message;
  // The files of the tree GAME after a run that finishes, and nothing else.
  std::map<std::string, std::string> tree_after;
  const char* temp_directory = "TMP";  // TMP, a name inside the scratch directory
  SmallDisk small_file_system;
  int open_files = 0;  // when set, the most files the run may hold open
  // When set, the run is killed outright at this instant, the name
  // left_by_kill (host syntax, inside the scratch directory) is checked to be
  // there, and the patch is then applied again: message and tree_after are
  // those of the second run.
  Instant killed_at = {};
  const char* left_by_kill = nullptr;
  // When set, the run is held once the call of this instant has made the
  // name held_when (host syntax), while another program does meanwhile; a
  // refusal then leaves tree_after.
  Instant held_at = {};
  const char* held_when = nullptr;
  std::function<void(const ScratchDirectory&)> meanwhile = {};
};

std::vector<HostileCase> Cases() {
  const auto old_tree = [](const ScratchDirectory& dir) {
    dir.Write("GAME/A.DAT", "old a");
    dir.Write("GAME/B.DAT", "old b");
  };
  const auto big_old_tree = [](const ScratchDirectory& dir) {
    dir.Write("GAME/A.DAT", kBigOldA);
    dir.Write("GAME/B.DAT", kBigOldB);
  };
  // Four entries of the file system's: its root, A.DAT, SUB and SUB/B.DAT.
  // The pass makes six: BACKUP, BACKUP/SUB, NEW, NEW/C.DAT and the new
  // versions of A.DAT and B.DAT.
  const auto sub_tree = [](const ScratchDirectory& dir) {
    dir.Write("GAME/A.DAT", "old a");
    dir.Write("GAME/SUB/B.DAT", "old b");
  };
  const ContainerLayout sub_tree_patch =
      TreePatch({PatchedFile("A.DAT", "old a", "new a"), PatchedFile("SUB\\B.DAT", "old b", "new b"),
                 StampedEmbeddedFile("NEW\\C.DAT", "new c")});
  // A tree whose first member has an older backup, with the files the
  // patch leaves: new versions and the old ones as their backups.
  const auto older_backup = [&](const ScratchDirectory& dir) {
    old_tree(dir);
    dir.Write("GAME/BACKUP/A.DAT", "older a");
  };
  const ContainerLayout a_and_b =
      TreePatch({PatchedFile("A.DAT", "old a", "new a"), PatchedFile("B.DAT", "old b", "new b")});
  const std::map<std::string, std::string> patched = {{"A.DAT", "new a"},
                                                      {"B.DAT", "new b"},
                                                      {"BACKUP/A.DAT", "old a"},
                                                      {"BACKUP/B.DAT", "old b"}};
  return {
      {.name = "killed between the old version's second name and its backup slot",
       .patch = a_and_b, .arguments = {"GAME"}, .set_up = older_backup, .tree_after = patched,
       .killed_at = {"rename", "GAME/BACKUP/KVQ0.SWAP"}, .left_by_kill = "GAME/BACKUP/KVQ0.SWAP"},
      {.name = "killed between the new version's name and its swap with the target",
       .patch = a_and_b, .arguments = {"GAME"}, .set_up = older_backup, .tree_after = patched,
       .killed_at = {"renameat2", "GAME/KVQ0.SWAP"}, .left_by_kill = "GAME/KVQ0.SWAP"},
      {.name = "killed between the swap and the removal of the old version's second name",
       .patch = a_and_b, .arguments = {"GAME"}, .set_up = older_backup, .tree_after = patched,
       .killed_at = {"unlink", "GAME/KVQ0.SWAP"}, .left_by_kill = "GAME/KVQ0.SWAP"},
      {.name = "single file killed between the new version's name and the target's",
       .patch = SingleFilePatch(PatchedFile("", "old", "new")), .arguments = {"GAME\\OLD.DAT"},
       .set_up = [](const ScratchDirectory& dir) { dir.Write("GAME/OLD.DAT", "old"); },
       .tree_after = {{"OLD.DAT", "new"}},
       .killed_at = {"rename", "GAME/KVQ0.SWAP"}, .left_by_kill = "GAME/KVQ0.SWAP"},
      {.name = "files of the user's named like the run's own",
       .patch = a_and_b, .arguments = {"GAME"},
       .set_up =
           [&](const ScratchDirectory& dir) {
             older_backup(dir);
             dir.Write("GAME/KVQ0.SWAP", "mine");
             dir.Write("GAME/KVQ1.SWAP", "new a");  // the new bytes, but not its stamp
             dir.Write("GAME/BACKUP/KVQ0.SWAP", "older a");
           },
       .tree_after = {{"A.DAT", "new a"}, {"B.DAT", "new b"}, {"BACKUP/A.DAT", "old a"},
                      {"BACKUP/B.DAT", "old b"}, {"KVQ0.SWAP", "mine"}, {"KVQ1.SWAP", "new a"},
                      {"BACKUP/KVQ0.SWAP", "older a"}}},
      {.name = "another program puts its file at the target once the old version is kept",
       .patch = a_and_b, .arguments = {"GAME"}, .set_up = older_backup,
       .message = "\r\nError, access denied for moving this file to backup dir. Probably you\r\n",
       // B's replacement waited with A's: its old version had taken its
       // slot's name before A's swap found the other program's file.
       .tree_after = {{"A.DAT", "theirs"}, {"B.DAT", "old b"}, {"BACKUP/A.DAT", "old a"},
                      {"BACKUP/B.DAT", "old b"}},
       .held_at = {"linkat", "GAME/KVQ0.SWAP"}, .held_when = "GAME/KVQ0.SWAP",
       .meanwhile =
           [](const ScratchDirectory& dir) {
             dir.Write("GAME/THEIRS", "theirs");
             fs::rename(dir.Host("GAME/THEIRS"), dir.Host("GAME/A.DAT"));
           }},
      {"an embedded file named like a kept result, temp directory in the tree",
       TreePatch({StampedEmbeddedFile("KVQ0", "mine"), StampedEmbeddedFile("KVQ1.NEW", "also mine"),
                  PatchedFile("A.DAT", "old a", "new a"), PatchedFile("B.DAT", "old b", "new b")}),
       {"GAME"}, old_tree, "",
       {{"A.DAT", "new a"}, {"B.DAT", "new b"}, {"KVQ0", "mine"}, {"KVQ1.NEW", "also mine"},
        {"BACKUP/A.DAT", "old a"}, {"BACKUP/B.DAT", "old b"}},
       "GAME"},
      {"a file of the user's where the patch adds one",
       TreePatch({StampedEmbeddedFile("NEW.CFG", "theirs"), StampedEmbeddedFile("SAME.CFG", "same")}),
       {"GAME"},
       [](const ScratchDirectory& dir) {
         dir.Write("GAME/NEW.CFG", "mine");
         dir.Write("GAME/SAME.CFG", "same");
       },
       "", {{"NEW.CFG", "theirs"}, {"SAME.CFG", "same"}, {"BACKUP/NEW.CFG", "mine"}}},
      {"hostile names in a shared temp directory",
       TreePatch({PatchedFile("A.DAT", "old a", "new a")}), {"GAME"},
       [](const ScratchDirectory& dir) {
         dir.Write("GAME/A.DAT", "old a");
         dir.Write("OUTSIDE/SECRET", "secret");
         for (const char* name : {"KVQ0", "KVQ0.KEPT", "KVQ1.KEPT", "kvq2"}) {
           fs::create_symlink(dir.Host("OUTSIDE/SECRET"), dir.Host(std::string("TMP/") + name));
         }
         fs::create_directories(dir.Host("TMP/KVQ1"));
         MakeFifo(dir, "TMP/KVQ2");
       },
       "", {{"A.DAT", "new a"}, {"BACKUP/A.DAT", "old a"}}},
      {"too few files may be open to keep results beside their targets",
       TreePatch({PatchedFile("A.DAT", "old a", "new a"), PatchedFile("SUB\\B.DAT", "old b", "new b"),
                  StampedEmbeddedFile("C.DAT", "new c")}),
       {"GAME"},
       [](const ScratchDirectory& dir) {
         dir.Write("GAME/A.DAT", "old a");
         dir.Write("GAME/SUB/B.DAT", "old b");
       },
       "",
       {{"A.DAT", "new a"}, {"SUB/B.DAT", "new b"}, {"C.DAT", "new c"}, {"BACKUP/A.DAT", "old a"},
        {"BACKUP/SUB/B.DAT", "old b"}},
       "TMP", nullptr, 100},
      {"single file whose new name is a pipe",
       SingleFilePatch(PatchedFile("", "old", "new")), {"GAME\\OLD.DAT", "GAME\\PIPE"},
       [](const ScratchDirectory& dir) {
         dir.Write("GAME/OLD.DAT", "old");
         MakeFifo(dir, "GAME/PIPE");
       },
       "Error, copying updated temp file failed!\r\n"},
      {"single file whose new name leads to a device",
       SingleFilePatch(PatchedFile("", "old", "new")), {"GAME\\OLD.DAT", "GAME\\NULL"},
       [](const ScratchDirectory& dir) {
         dir.Write("GAME/OLD.DAT", "old");
         fs::create_symlink("/dev/null", dir.Host("GAME/NULL"));
       },
       "Error, copying updated temp file failed!\r\n"},
      {"tree whose second target is a directory",
       TreePatch({PatchedFile("A.DAT", "old a", "new a"),
                  RenamedFile("B.DAT", "OLDB.DAT", "old b", "new b")}),
       {"GAME"},
       [](const ScratchDirectory& dir) {
         dir.Write("GAME/A.DAT", "old a");
         dir.Write("GAME/OLDB.DAT", "old b");
         fs::create_directories(dir.Host("GAME/B.DAT"));
       },
       "Error, copying updated temp file failed!\r\n"},
      {"tree whose destination holds a pipe where a target belongs",
       TreePatch({PatchedFile("A.DAT", "old a", "new a"), PatchedFile("B.DAT", "old b", "new b")}),
       {"GAME", "GAME\\NEW"},
       [&](const ScratchDirectory& dir) {
         old_tree(dir);
         MakeFifo(dir, "GAME/NEW/B.DAT");
       },
       "Error, copying updated temp file failed!\r\n"},
      {"an embedded file where a pipe stands",
       TreePatch({PatchedFile("A.DAT", "old a", "new a"), StampedEmbeddedFile("ADD.DAT", "new")}),
       {"GAME"},
       [&](const ScratchDirectory& dir) {
         old_tree(dir);
         MakeFifo(dir, "GAME/ADD.DAT");
       },
       "Error, writing file \"ADD.DAT\" failed!\r\n"},
      {"an embedded file where a read-only file stands",
       TreePatch({PatchedFile("A.DAT", "old a", "new a"), StampedEmbeddedFile("ADD.DAT", "new")}),
       {"GAME"},
       [&](const ScratchDirectory& dir) {
         old_tree(dir);
         dir.Write("GAME/ADD.DAT", "read-only");
         fs::permissions(dir.Host("GAME/ADD.DAT"), fs::perms::owner_read);
       },
       "Error, writing file \"ADD.DAT\" failed!\r\n"},
      {"backup directory \".\"",
       TreePatch({StampedEmbeddedFile("ADD.DAT", "new"), PatchedFile("A.DAT", "old a", "new a"), PatchedFile("B.DAT", "old b", "new b")},
                 "."),
       {"GAME"}, old_tree,
       "\r\nError, access denied for moving this file to backup dir. Probably you\r\n"},
      {"backup directory without a name",
       TreePatch({StampedEmbeddedFile("ADD.DAT", "new"), PatchedFile("A.DAT", "old a", "new a"), PatchedFile("B.DAT", "old b", "new b")},
                 ""),
       {"GAME"}, old_tree,
       "\r\nError, access denied for moving this file to backup dir. Probably you\r\n"},
      {"backup directory too long for a member's path",
       TreePatch({StampedEmbeddedFile("ADD.DAT", "new"), PatchedFile("A.DAT", "old a", "new a"), PatchedFile("B.DAT", "old b", "new b")},
                 std::string(250, 'K')),
       {"GAME"}, old_tree, "\r\nError, path longer than 255 characters!\r\n"},
      {"a file where the backup directory belongs",
       TreePatch({StampedEmbeddedFile("ADD.DAT", "new"), PatchedFile("A.DAT", "old a", "new a"), PatchedFile("B.DAT", "old b", "new b")}),
       {"GAME"},
       [&](const ScratchDirectory& dir) {
         old_tree(dir);
         dir.Write("GAME/BACKUP", "not a directory");
       },
       "\r\nError, access denied for moving this file to backup dir. Probably you\r\n"},
      {"a new file inside the backup directory",
       TreePatch({PatchedFile("A.DAT", "old a", "new a"),
                  StampedEmbeddedFile("backup\\A.DAT", "overwrites the backup")}),
       {"GAME"}, old_tree, "Error, patch is corrupted!\r\n"},
      {"a disk too small for the new versions",
       TreePatch({PatchedFile("A.DAT", "old a", kBigNew), PatchedFile("B.DAT", "old b", kBigNew)}),
       {"GAME"}, old_tree, "Error, copying updated temp file failed!\r\n", {}, "TMP", "GAME"},
      {"a disk too small mounted below the tree, after a file planned on the tree's own",
       TreePatch({StampedEmbeddedFile("ADD.DAT", "new"), PatchedFile("A.DAT", "old a", "new a"),
                  PatchedFile("SUB\\B.DAT", "old b", kBigNew),
                  PatchedFile("SUB\\C.DAT", "old c", kBigNew)}),
       {"GAME"},
       [&](const ScratchDirectory& dir) {
         old_tree(dir);
         dir.Write("GAME/SUB/B.DAT", "old b");
         dir.Write("GAME/SUB/C.DAT", "old c");
       },
       "Error, copying updated temp file failed!\r\n", {}, "TMP", "GAME/SUB"},
      {"a backup directory of its own file system, too small for copies of the old versions",
       TreePatch({PatchedFile("A.DAT", kBigOldA, "new a"), PatchedFile("B.DAT", kBigOldB, "new b")}),
       {"GAME"}, big_old_tree, "Error, copying updated temp file failed!\r\n", {}, "TMP",
       "GAME/BACKUP"},
      {"a backup directory of its own file system, large enough for copies of the old versions",
       TreePatch({PatchedFile("A.DAT", kHalfOldA, "new a"), PatchedFile("B.DAT", kHalfOldB, "new b")}),
       {"GAME"},
       [](const ScratchDirectory& dir) {
         dir.Write("GAME/A.DAT", kHalfOldA);
         dir.Write("GAME/B.DAT", kHalfOldB);
       },
       "",
       {{"A.DAT", "new a"}, {"B.DAT", "new b"}, {"BACKUP/A.DAT", kHalfOldA},
        {"BACKUP/B.DAT", kHalfOldB}},
       "TMP", "GAME/BACKUP"},
      {"a backup directory of its own file system, too small for a copy of a file an embedded "
       "file replaces",
       TreePatch({PatchedFile("A.DAT", "old a", "new a"), StampedEmbeddedFile("B.DAT", "theirs")}),
       {"GAME"},
       [](const ScratchDirectory& dir) {
         dir.Write("GAME/A.DAT", "old a");
         dir.Write("GAME/B.DAT", kBigOldA + kBigOldB);
       },
       "Error, copying updated temp file failed!\r\n", {}, "TMP", "GAME/BACKUP"},
      // Each old version's file and each new one's, the backup directory and
      // the file system's root take an entry each.
      {"a file system out of entries for the new versions",
       TreePatch({PatchedFile("A.DAT", "old a", "new a"), PatchedFile("B.DAT", "old b", "new b"),
                  PatchedFile("C.DAT", "old c", "new c")}),
       {"GAME"},
       [&](const ScratchDirectory& dir) {
         old_tree(dir);
         dir.Write("GAME/C.DAT", "old c");
         fs::create_directories(dir.Host("GAME/BACKUP"));
       },
       "Error, copying updated temp file failed!\r\n", {}, "TMP", {"GAME", 1024 * 1024, 7}},
      {"a file system out of entries for the directories of the backups and of a new member",
       sub_tree_patch, {"GAME"}, sub_tree, "Error, copying updated temp file failed!\r\n", {},
       "TMP", {"GAME", 1024 * 1024, 9}},
      {"a file system with just enough entries for the directories of the backups and of a new "
       "member",
       sub_tree_patch, {"GAME"}, sub_tree, "",
       {{"A.DAT", "new a"}, {"SUB/B.DAT", "new b"}, {"NEW/C.DAT", "new c"},
        {"BACKUP/A.DAT", "old a"}, {"BACKUP/SUB/B.DAT", "old b"}},
       "TMP", {"GAME", 1024 * 1024, 10}},
      {"a small patch that declares a 2 GiB result, temp directory nearly full",
       SingleFilePatch(DeclaresHugeResult("old")), {"GAME\\OLD.DAT"},
       [](const ScratchDirectory& dir) { dir.Write("GAME/OLD.DAT", "old"); },
       "Error, writing patched file failed!\r\n", {}, "GAME", "GAME"},
      {"the check alone of a tree whose new versions each take most of the temp directory",
       TreePatch({PatchedFile("A.DAT", "old a", kBigNew), PatchedFile("B.DAT", "old b", kBigNew)}),
       {"-t", "GAME"}, old_tree, "", {{"A.DAT", "old a"}, {"B.DAT", "old b"}}, "TMP", "TMP"},
      {"the check alone of a patch that declares a 2 GiB result, temp directory nearly full",
       SingleFilePatch(DeclaresHugeResult("old")), {"-t", "GAME\\OLD.DAT"},
       [](const ScratchDirectory& dir) { dir.Write("GAME/OLD.DAT", "old"); },
       "Error, writing patched file failed!\r\n", {}, "GAME", "GAME"},
  };
}

// Writes the patch and the case's files into dir; the run of the case there.
ProgramRun SetUpRun(const HostileCase& c, const ScratchDirectory& dir) {
  dir.Write("OUTSIDE/KEEP.DAT", "outside the tree");
  dir.Write("PATCH.PAT", ContainerBytes(c.patch));
  fs::create_directories(dir.Host("TMP"));
  c.set_up(dir);
  std::vector<std::string> arguments = {"PATCH.PAT"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  if (c.open_files > 0) {
    const std::string limit = std::to_string(c.open_files);
    arguments.insert(arguments.begin(), {"--nofile=" + limit + ":" + limit, TRELVAN_BINARY});
  }
  ProgramRun run = DiskRun(dir, "", arguments);
  if (c.open_files > 0) run.program = "/usr/bin/prlimit";
  run.environment["TMP"] = dir.Host(c.temp_directory);
  return run;
}

// Which call of its kind the instant is in a run of the case on a tree of
// its own, traced.
int OrdinalInRunOf(const HostileCase& c, const Instant& instant) {
  ScratchDirectory dir;
  std::vector<std::string> trace;
  RunTraced(SetUpRun(c, dir), kNamingCalls, &trace);
  return OrdinalOf(trace, instant);
}

// Runs the case's run as the case has it: killed at an instant and run
// again, held at one while another program acts, or simply run.
RunResult RunCase(const HostileCase& c, const ScratchDirectory& dir, const ProgramRun& run) {
  std::vector<std::string> trace;
  if (c.killed_at.call != nullptr) {
    const int ordinal = OrdinalInRunOf(c, c.killed_at);
    EXPECT_GT(ordinal, 0) << "the run never reaches " << c.killed_at.call;
    const RunResult killed =
        RunSignalledAtCall(run, kNamingCalls, c.killed_at.call, ordinal, SIGKILL, &trace);
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.console;
    EXPECT_TRUE(fs::exists(dir.Host(c.left_by_kill))) << "not killed at the instant meant";
    return RunUnderTerminal(run);
  }
  if (c.held_at.call == nullptr) return RunUnderTerminal(run);
  const int ordinal = OrdinalInRunOf(c, c.held_at);
  EXPECT_GT(ordinal, 0) << "the run never reaches " << c.held_at.call;
  std::future<RunResult> finished = std::async(std::launch::async, [&] {
    return RunSignalledAtCall(run, kNamingCalls, c.held_at.call, ordinal, SIGSTOP, &trace);
  });
  const fs::path held = dir.Host(c.held_when);
  if (WaitForEntry(held.parent_path(), held.filename(), finished)) {
    c.meanwhile(dir);
  } else {
    ADD_FAILURE() << "the run never made " << c.held_when;
  }
  // The program stops once the call is made, or has stopped already.
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (pid_t program : ProgramsIn(dir.Host())) kill(program, SIGCONT);
  }
  return finished.get();
}

TEST(HostileTest, RefusesBeforeAnyChangeOrFinishesWithNothingLost) {
  const bool can_trace = CanTraceSystemCalls();
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    if ((c.killed_at.call != nullptr || c.held_at.call != nullptr) && !can_trace) {
      std::cout << "skipped (needs strace): " << c.name << "\n";
      continue;
    }
    ScratchDirectory dir;
    std::unique_ptr<SmallFileSystem> small;
    if (c.small_file_system.at != nullptr) {
      const SmallDisk& disk = c.small_file_system;
      small = std::make_unique<SmallFileSystem>(dir.Host(disk.at), disk.bytes, disk.entries);
      if (!small->mounted()) {
        std::cout << "skipped (no tmpfs can be mounted here): " << c.name << "\n";
        continue;
      }
    }
    const ProgramRun run = SetUpRun(c, dir);
    const std::map<std::string, std::string> before = Snapshot(dir.Host());
    const std::map<std::string, std::string> temp_before = Snapshot(dir.Host("TMP"));
    const std::map<std::string, std::string> outside_before = Snapshot(dir.Host("OUTSIDE"));

    const RunResult result = RunCase(c, dir, run);

    EXPECT_EQ(Snapshot(dir.Host("OUTSIDE")), outside_before);
    EXPECT_EQ(Snapshot(dir.Host("TMP")), temp_before) << "a temporary file is left";
    if (c.message.empty()) {
      EXPECT_EQ(result.exit_code, 0) << result.console;
      EXPECT_NE(result.standard_output.find("Done."), std::string::npos);
      EXPECT_EQ(FilesWithContents(dir.Host("GAME")), c.tree_after);
    } else {
      EXPECT_EQ(result.exit_code, 1) << result.console;
      EXPECT_NE(result.console.find(c.message), std::string::npos) << result.console;
      EXPECT_EQ(result.standard_output.find("Done."), std::string::npos);
      if (c.tree_after.empty()) {
        EXPECT_EQ(Snapshot(dir.Host()), before) << "a file changed although the run refused";
      } else {
        EXPECT_EQ(FilesWithContents(dir.Host("GAME")), c.tree_after);
      }
    }
  }
}

// Bytes of another's choosing with the size and the range checksum of
// bytes, as anyone can make them: the last four are set to bring the
// checksum register to its value.
std::string ForgedLike(const std::string& bytes) {
  uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) table[i] = Crc32Update(0, &i, 1);
  std::string forged(bytes.size(), '\0');
  for (size_t i = 0; i < forged.size(); ++i) forged[i] = "THEIR BYTES "[i % 12];
  const uint32_t front =
      Crc32Update(0xFFFFFFFF, forged.data(), static_cast<int32_t>(forged.size() - 4));
  // Four steps back from the wanted register; the top byte of each table
  // entry tells which entry the step took.
  uint32_t wanted = ChecksumOf(bytes);
  for (int step = 0; step < 4; ++step) {
    uint32_t index = 0;
    while ((table[index] >> 24) != (wanted >> 24)) ++index;
    wanted = ((wanted ^ table[index]) << 8) | index;
  }
  const uint32_t last = wanted ^ front;
  for (int k = 0; k < 4; ++k) forged[forged.size() - 4 + k] = static_cast<char>(last >> (8 * k));
  return forged;
}

// Every entry below a host directory whose owner is not uid, links not
// followed.
std::vector<std::string> EntriesNotOwnedBy(const std::string& root, uid_t uid) {
  std::vector<std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat status;
    if (lstat(it->path().c_str(), &status) == 0 && status.st_uid != uid) {
      entries.push_back(fs::relative(it->path(), root).string());
    }
  }
  return entries;
}

// The temp directory belongs to another user (shared, sticky, as a system's
// own is), who may therefore rename and replace anything in it, also the
// files of others. Every result the check keeps has a name there: too few
// files may be open to keep them beside their targets. Held once the apply
// pass has taken the first of them, the owner puts files of its own, with
// the size and the checksum of the new versions, in place of every file of
// the run it can see and of every directory it cannot enter. The run
// installs the true new versions all the same, changes nothing outside the
// tree and leaves nothing of its own.
TEST(HostileTest, AnotherUsersTempDirectory) {
  if (!CanHoldRuns()) GTEST_SKIP() << "needs gdb";
  const struct passwd* other = getpwnam("nobody");
  if (geteuid() != 0 || other == nullptr || access("/usr/bin/setpriv", X_OK) != 0 ||
      access("/usr/bin/prlimit", X_OK) != 0) {
    GTEST_SKIP() << "needs root, a user nobody, setpriv and prlimit";
  }
  ScratchDirectory dir;
  const std::string new_a = "new a " + std::string(30, 'a');
  const std::string new_b = "new b " + std::string(50, 'b');
  dir.Write("PATCH.PAT", ContainerBytes(TreePatch({PatchedFile("A.DAT", "old a", new_a),
                                                   PatchedFile("B.DAT", "old b", new_b)})));
  dir.Write("GAME/A.DAT", "old a");
  dir.Write("GAME/B.DAT", "old b");
  dir.Write("OUTSIDE/KEEP.DAT", "outside the tree");
  for (const std::string& bytes : {new_a, new_b}) {
    const std::string forged = ForgedLike(bytes);
    ASSERT_EQ(ChecksumOf(forged), ChecksumOf(bytes));
    dir.Write("OTHER/FORGED/" + std::to_string(forged.size()), forged);
  }
  dir.Write("OTHER/ATTACK.SH",
            "cd \"$1/TMP\" || exit 1\n"
            "for e in *; do\n"
            "  if [ -f \"$e\" ] && [ ! -O \"$e\" ]; then\n"
            "    f=\"$1/OTHER/FORGED/$(stat -c %s \"$e\")\"\n"
            "    [ -f \"$f\" ] && cp \"$f\" .swap && mv -f .swap \"$e\"\n"
            "  elif [ -d \"$e\" ] && [ ! -O \"$e\" ]; then\n"
            "    mv \"$e\" \"$e.STOLEN\" && mkdir \"$e\" || exit 1\n"
            "    i=0\n"
            "    for f in \"$1\"/OTHER/FORGED/*; do\n"
            "      cp \"$f\" \"$e/KVQ$i.KEPT\"; cp \"$f\" \"$e/KVQ$i\"; i=$((i + 1))\n"
            "    done\n"
            "  fi\n"
            "done\n"
            "touch \"$1/OTHER/DONE\"\n");
  fs::create_directories(dir.Host("TMP"));
  for (const char* name : {"TMP", "OTHER", "OTHER/FORGED"}) {
    ASSERT_EQ(chown(dir.Host(name).c_str(), other->pw_uid, other->pw_gid), 0) << name;
  }
  // The other user may pass through to the temp directory and its own files.
  fs::permissions(dir.Host(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir.Host("TMP"), static_cast<fs::perms>(01777));
  const std::map<std::string, std::string> outside_before = Snapshot(dir.Host("OUTSIDE"));
  ProgramRun run = DiskRun(dir, "", {"PATCH.PAT", "GAME"});
  run.environment["TMP"] = dir.Host("TMP");
  const std::string as_other = "/usr/bin/setpriv --reuid=" + std::to_string(other->pw_uid) +
                               " --regid=" + std::to_string(other->pw_gid) + " --clear-groups ";

  const RunResult result =
      RunHeld(run, {"trelvan::TakeCheckedResult", 0, true,
                    as_other + "/bin/sh " + dir.Host("OTHER/ATTACK.SH") + " " + dir.Host()},
              {"/usr/bin/prlimit", "--nofile=100:100"});

  ASSERT_TRUE(dir.Exists("OTHER/DONE")) << "the run was not held: " << result.standard_output;
  EXPECT_EQ(result.exit_code, 0) << result.console;
  EXPECT_NE(result.standard_output.find("Done."), std::string::npos);
  EXPECT_EQ(FilesWithContents(dir.Host("GAME")),
            (std::map<std::string, std::string>{{"A.DAT", new_a},
                                                {"B.DAT", new_b},
                                                {"BACKUP/A.DAT", "old a"},
                                                {"BACKUP/B.DAT", "old b"}}));
  EXPECT_EQ(Snapshot(dir.Host("OUTSIDE")), outside_before);
  EXPECT_EQ(EntriesNotOwnedBy(dir.Host("TMP"), other->pw_uid), std::vector<std::string>{})
      << "a file of the run's is left";
}

// Another program rewrites a megabyte inside the old version while the run
// decodes it (held as the decoding of the new version begins, once the old
// one is proven). What the run met is no version the patch knows: it says
// that the patch does not apply, as for any other file, not that the patch
// is broken, and leaves nothing behind. So does the check alone.
TEST(HostileTest, SourceRewrittenWhileTheRunDecodesIt) {
  if (!CanHoldRuns()) GTEST_SKIP() << "needs gdb";
  std::string old_bytes(3 << 20, '\0');
  for (size_t i = 0; i < old_bytes.size(); ++i) old_bytes[i] = static_cast<char>(i * 7 % 251);
  const std::string rewritten =
      old_bytes.substr(0, 1 << 20) + std::string(1 << 20, 'R') + old_bytes.substr(2 << 20);
  for (const bool test_mode : {true, false}) {
    SCOPED_TRACE(test_mode ? "the check alone" : "a check and an apply pass");
    ScratchDirectory dir;
    dir.Write("PATCH.PAT", ContainerBytes(SingleFilePatch(CopyingEntry("", old_bytes))));
    dir.Write("GAME/OLD.DAT", old_bytes);
    dir.Write("REWRITE", std::string(1 << 20, 'R'));
    std::vector<std::string> arguments = {"PATCH.PAT", "GAME\\OLD.DAT"};
    if (test_mode) arguments.insert(arguments.begin(), "-t");
    const std::string rewrite = "dd if=" + dir.Host("REWRITE") + " of=" + dir.Host("GAME/OLD.DAT") +
                                " bs=1M seek=1 conv=notrunc status=none";

    const RunResult result = RunHeld(DiskRun(dir, "", arguments),
                                     {"trelvan::SetOutputWriter", 0, false, rewrite});

    ASSERT_EQ(dir.Read("GAME/OLD.DAT"), rewritten) << "the run was not held";
    EXPECT_EQ(result.exit_code, 1) << result.console;
    EXPECT_NE(result.console.find("\r\nError, patch is not applicable to \"GAME\\OLD.DAT\".\r\n"),
              std::string::npos)
        << result.console;
    EXPECT_EQ(result.standard_output.find("Done."), std::string::npos);
    EXPECT_EQ(FilesIn(dir.Host("GAME")), std::vector<std::string>{"OLD.DAT"});
    EXPECT_EQ(FilesIn(dir.Host("TMP")), std::vector<std::string>{});
  }
}

// Links in the user's tree: a target that is a symbolic link is replaced by
// the new file, and its backup is the link itself (the file it leads to is
// not touched); a directory link inside the tree is followed, as package
// managers follow them, so a member below it is patched where the link
// leads, and its old version kept in the tree's backup directory.
TEST(HostileTest, LinksInTheTree) {
  ScratchDirectory dir;
  dir.Write("OUTSIDE/A.DAT", "old a");
  dir.Write("OUTSIDE/SUB/B.DAT", "old b");
  fs::create_directories(dir.Host("GAME"));
  fs::create_symlink(dir.Host("OUTSIDE/A.DAT"), dir.Host("GAME/A.DAT"));
  fs::create_directory_symlink(dir.Host("OUTSIDE/SUB"), dir.Host("GAME/SUB"));
  dir.Write("PATCH.PAT", ContainerBytes(TreePatch({PatchedFile("A.DAT", "old a", "new a"),
                                                   PatchedFile("SUB\\B.DAT", "old b", "new b")})));

  const RunResult result = RunUnderTerminal(DiskRun(dir, "", {"PATCH.PAT", "GAME"}));

  ASSERT_EQ(result.exit_code, 0) << result.console;
  EXPECT_FALSE(fs::is_symlink(dir.Host("GAME/A.DAT")));
  EXPECT_EQ(dir.Read("GAME/A.DAT"), "new a");
  EXPECT_EQ(fs::read_symlink(dir.Host("GAME/BACKUP/A.DAT")), dir.Host("OUTSIDE/A.DAT"));
  EXPECT_EQ(dir.Read("OUTSIDE/A.DAT"), "old a");
  EXPECT_TRUE(fs::is_symlink(dir.Host("GAME/SUB")));
  EXPECT_EQ(dir.Read("OUTSIDE/SUB/B.DAT"), "new b");
  EXPECT_EQ(dir.Read("GAME/BACKUP/SUB/B.DAT"), "old b");
}

// A run whose memory runs out ends through its fatal path: the message,
// the clean-up, exit code 1, the target as it was. The limit is the highest
// under which the run does not finish, found by halving.
TEST(HostileTest, TightMemoryEndsWithItsMessage) {
  if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer cannot run under a memory limit";
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs /usr/bin/prlimit";
  ScratchDirectory dir;
  const std::string old_bytes(200000, 'o');
  dir.Write("PATCH.PAT", ContainerBytes(SingleFilePatch(PatchedFile("", old_bytes, "new"))));
  const auto run_with_limit = [&](long bytes) {
    dir.Write("OLD.DAT", old_bytes);
    ProgramRun run = DiskRun(dir, "", {"--as=" + std::to_string(bytes), TRELVAN_BINARY,
                                       "PATCH.PAT", "OLD.DAT"});
    run.program = "/usr/bin/prlimit";
    return RunUnderTerminal(run);
  };
  long fails = 1 << 20, finishes = 256L << 20;
  ASSERT_EQ(run_with_limit(finishes).exit_code, 0);
  while (finishes - fails > 16 * 1024) {
    const long middle = (fails + finishes) / 2;
    (run_with_limit(middle).exit_code == 0 ? finishes : fails) = middle;
  }

  const RunResult result = run_with_limit(fails);

  EXPECT_EQ(result.exit_code, 1) << result.console;
  EXPECT_EQ(result.console.substr(result.console.size() - 29), "\r\nError, not enough memory!\r\n");
  EXPECT_EQ(dir.Read("OLD.DAT"), old_bytes);
  EXPECT_EQ(FilesIn(dir.Host("TMP")), std::vector<std::string>{});
}

// The run's temporary files are made for their owner alone from the first
// instant, whatever the umask: no other user can open one between its
// making and its use.
TEST(HostileTest, TemporaryFilesAreOwnerOnlyFromTheStart) {
  if (!CanTraceSystemCalls()) GTEST_SKIP() << "needs strace";
  ScratchDirectory dir;
  dir.Write("PATCH.PAT", ContainerBytes(TreePatch({PatchedFile("A.DAT", "old a", "new a"),
                                                   StampedEmbeddedFile("ADD.DAT", "new")})));
  dir.Write("GAME/A.DAT", "old a");
  std::vector<std::string> trace;
  const RunResult result = RunTraced(DiskRun(dir, "", {"PATCH.PAT", "GAME"}), "open,openat", &trace);
  ASSERT_EQ(result.exit_code, 0) << result.console;

  static const std::regex kCreation(R"re(O_(CREAT|TMPFILE).*, (0[0-7]+)\) = \d+)re");
  int creations = 0;
  for (const std::string& line : trace) {
    std::smatch match;
    if (line.find(dir.Host()) == std::string::npos || !std::regex_search(line, match, kCreation)) {
      continue;
    }
    ++creations;
    EXPECT_EQ(match[2], "0600") << line;
  }
  EXPECT_GT(creations, 0);
}

}  // namespace
}  // namespace trelvan
