// Where trelvan-make writes its patch: a regular file, or the file a link
// names, is replaced whole by rename; a pipe, a terminal or another
// character device is written through and stays what it is; a directory is
// refused. Nothing that stands at the output name is ever replaced by a
// regular file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "testing/scratch_directory.h"
#include "testing/terminal_harness.h"

namespace trelvan {
namespace {

constexpr uid_t kNobody = 65534;

// Runs the maker in dir on OLD.BIN and NEW.BIN with the given output, as
// root or as nobody.
RunResult MakeInto(const ScratchDirectory& dir, const std::string& output, bool as_nobody) {
  ProgramRun run;
  run.program = TRELVAN_MAKE_BINARY;
  run.arguments = {"-o", output, "OLD.BIN", "NEW.BIN"};
  if (as_nobody) {
    run.arguments.insert(run.arguments.begin(), {"--reuid=65534", "--regid=65534",
                                                 "--clear-groups", TRELVAN_MAKE_BINARY});
    run.program = "/usr/bin/setpriv";
  }
  run.working_directory = dir.Host();
  return RunWithoutTerminal(run);
}

// Gives the directory and everything in it to nobody.
void GiveToNobody(const ScratchDirectory& dir) {
  ASSERT_EQ(lchown(dir.Host().c_str(), kNobody, kNobody), 0);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Host())) {
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  }
}

std::string LinkTarget(const ScratchDirectory& dir, const std::string& name) {
  std::error_code code;
  return std::filesystem::read_symlink(dir.Host(name), code).string();
}

// Reads a FIFO from before the maker starts until its writer closes it, or
// until Finish when no writer ever comes.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) : path_(path) {
    // Opened without waiting for a writer; a writer's open then goes on
    // at once too.
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    thread_ = std::thread([this] { ReadUntilClosed(); });
  }
  // Waits for the reader; returns what it received.
  std::string Finish() {
    // A writer that comes and goes ends the read should the maker never
    // have opened the pipe.
    int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    thread_.join();
    close(fd_);
    return received_;
  }

 private:
  void ReadUntilClosed() {
    char buffer[65536];
    for (;;) {
      pollfd wait = {fd_, POLLIN, 0};
      poll(&wait, 1, -1);
      ssize_t count = read(fd_, buffer, sizeof buffer);
      if (count == 0) return;
      if (count > 0) received_.append(buffer, static_cast<size_t>(count));
      if (count < 0 && errno != EAGAIN) return;
    }
  }

  std::string path_;
  int fd_ = -1;
  std::thread thread_;
  std::string received_;
};

struct OutputCase {
  const char* what;
  std::function<void(const ScratchDirectory&)> prepare;  // lays out what stands at the output
  std::string output;
  int exit_code;
  std::string message;  // on standard error; empty for none
  std::function<void(const ScratchDirectory&, const std::string& patch, const RunResult&)> check;
};

TEST(PatchOutputTest, EachKindOfOutputAsRootAndNot) {
  auto is_regular_patch = [](const std::string& name) {
    return [name](const ScratchDirectory& dir, const std::string& patch, const RunResult&) {
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.Host(name))));
      EXPECT_EQ(dir.Read(name), patch);
    };
  };
  auto link_kept = [](const std::string& link, const std::string& target, const std::string& name) {
    return [=](const ScratchDirectory& dir, const std::string& patch, const RunResult&) {
      EXPECT_EQ(LinkTarget(dir, link), target);
      EXPECT_EQ(dir.Read(name), patch);
    };
  };
  auto on_standard_output = [](const ScratchDirectory&, const std::string& patch,
                               const RunResult& result) {
    EXPECT_EQ(result.standard_output, patch);
  };
  const OutputCase cases[] = {
      {"a regular file is replaced", [](const ScratchDirectory& dir) { dir.Write("P.PAT", "old"); },
       "P.PAT", 0, "", is_regular_patch("P.PAT")},
      {"a link to a file: the file is replaced, the link stays",
       [](const ScratchDirectory& dir) {
         dir.Write("REAL/P.PAT", "old");
         std::filesystem::create_symlink("REAL/P.PAT", dir.Host("L.PAT"));
       },
       "L.PAT", 0, "", link_kept("L.PAT", "REAL/P.PAT", "REAL/P.PAT")},
      {"a link to a link to a file",
       [](const ScratchDirectory& dir) {
         dir.Write("REAL/P.PAT", "old");
         std::filesystem::create_symlink("P.PAT", dir.Host("REAL/M.PAT"));
         std::filesystem::create_symlink("REAL/M.PAT", dir.Host("L.PAT"));
       },
       "L.PAT", 0, "", link_kept("L.PAT", "REAL/M.PAT", "REAL/P.PAT")},
      {"a dangling link: the file it names is made",
       [](const ScratchDirectory& dir) {
         std::filesystem::create_directory(dir.Host("REAL"));
         std::filesystem::create_symlink("REAL/NEW.PAT", dir.Host("L.PAT"));
       },
       "L.PAT", 0, "", link_kept("L.PAT", "REAL/NEW.PAT", "REAL/NEW.PAT")},
      {"a dangling link into a missing directory",
       [](const ScratchDirectory& dir) {
         std::filesystem::create_symlink("NODIR/P.PAT", dir.Host("L.PAT"));
       },
       "L.PAT", 1, "cannot create \"L.PAT\": No such file or directory",
       [](const ScratchDirectory& dir, const std::string&, const RunResult&) {
         EXPECT_EQ(LinkTarget(dir, "L.PAT"), "NODIR/P.PAT");
         EXPECT_FALSE(std::filesystem::exists(dir.Host("NODIR")));
       }},
      {"a directory is refused",
       [](const ScratchDirectory& dir) { std::filesystem::create_directory(dir.Host("D")); }, "D", 1,
       "\"D\" is a directory; give the patch a file name",
       [](const ScratchDirectory& dir, const std::string&, const RunResult&) {
         EXPECT_TRUE(std::filesystem::is_empty(dir.Host("D")));
       }},
      {"a character device is written through",
       [](const ScratchDirectory& dir) {
         ASSERT_EQ(mknod(dir.Host("NULL").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
       },
       "NULL", 0, "",
       [](const ScratchDirectory& dir, const std::string&, const RunResult&) {
         struct stat status;
         ASSERT_EQ(lstat(dir.Host("NULL").c_str(), &status), 0);
         EXPECT_TRUE(S_ISCHR(status.st_mode));
         EXPECT_EQ(status.st_rdev, makedev(1, 3));
       }},
      {"- is standard output", nullptr, "-", 0, "", on_standard_output},
      {"standard output through its link in /dev", nullptr, "/dev/fd/1", 0, "", on_standard_output},
  };
  for (bool as_nobody : {false, true}) {
    for (const OutputCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (as_nobody ? ", as nobody" : ", as root"));
      ScratchDirectory dir;
      std::mt19937 random(7);
      std::string bytes(100000, 0);
      for (char& b : bytes) b = static_cast<char>(random());
      dir.Write("OLD.BIN", bytes);
      bytes[5000] ^= 1;
      dir.Write("NEW.BIN", bytes);
      ASSERT_EQ(MakeInto(dir, "REF.PAT", false).exit_code, 0);
      const std::string patch = dir.Read("REF.PAT");
      if (c.prepare) c.prepare(dir);
      if (as_nobody) GiveToNobody(dir);
      RunResult result = MakeInto(dir, c.output, as_nobody);
      EXPECT_EQ(result.exit_code, c.exit_code) << result.console;
      if (!c.message.empty()) {
        EXPECT_NE(result.console.find("trelvan-make: " + c.message), std::string::npos)
            << result.console;
      }
      c.check(dir, patch, result);
    }
  }
}

TEST(PatchOutputTest, APipeIsWrittenThroughAndStaysAPipe) {
  for (bool as_nobody : {false, true}) {
    SCOPED_TRACE(as_nobody ? "as nobody" : "as root");
    ScratchDirectory dir;
    dir.Write("OLD.BIN", std::string(70000, 'o'));
    dir.Write("NEW.BIN", std::string(70000, 'n'));
    ASSERT_EQ(MakeInto(dir, "REF.PAT", false).exit_code, 0);
    ASSERT_EQ(mkfifo(dir.Host("PIPE").c_str(), 0666), 0);
    if (as_nobody) GiveToNobody(dir);
    FifoReader reader(dir.Host("PIPE"));
    RunResult result = MakeInto(dir, "PIPE", as_nobody);
    EXPECT_EQ(reader.Finish(), dir.Read("REF.PAT"));
    EXPECT_EQ(result.exit_code, 0) << result.console;
    struct stat status;
    ASSERT_EQ(lstat(dir.Host("PIPE").c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
  }
}

// A link that another user laid in a directory open to all (as /tmp is)
// may point anywhere; following it would let that user choose which file
// the maker replaces.
TEST(PatchOutputTest, ALinkAnotherUserLaidInASharedDirectoryIsNotFollowed) {
  ScratchDirectory dir;
  dir.Write("OLD.BIN", "old contents");
  dir.Write("NEW.BIN", "new contents");
  std::filesystem::create_directory(dir.Host("SHARED"));
  ASSERT_EQ(chmod(dir.Host("SHARED").c_str(), 01777), 0);
  std::filesystem::create_symlink("../TARGET.PAT", dir.Host("SHARED/L.PAT"));
  ASSERT_EQ(lchown(dir.Host("SHARED/L.PAT").c_str(), kNobody, kNobody), 0);
  RunResult result = MakeInto(dir, "SHARED/L.PAT", false);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.console.find("trelvan-make: \"SHARED/L.PAT\" is a link that another user made in "
                                "a shared directory; it is not followed"),
            std::string::npos)
      << result.console;
  EXPECT_FALSE(dir.Exists("TARGET.PAT"));
  EXPECT_EQ(LinkTarget(dir, "SHARED/L.PAT"), "../TARGET.PAT");
}

}  // namespace
}  // namespace trelvan
