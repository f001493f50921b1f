// Faults in mapped inputs, on POSIX hosts: the tests raise SIGBUS.
#include "maker/lost_input.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "maker/input_file.h"
#include "maker/maker_host.h"
#include "testing/sanitizer.h"
#include "testing/scratch_directory.h"

namespace trelvan {
namespace {

// How a process ends of a bus error that is not the maker's: by the signal,
// or with the sanitizer's report where one runs.
bool EndedOfBusError(int status) {
  if (kUnderAddressSanitizer) return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS;
}
const char* const kBusErrorReport = kUnderAddressSanitizer ? "AddressSanitizer: BUS" : "";

// Bytes that another program took from a mapped input end the process with
// a message that names the input; a bus error anywhere else goes where it
// went before.
TEST(LostInputDeathTest, LostBytesEndTheRunAndOtherBusErrorsKeepTheirCourse) {
  ScratchDirectory dir;
  const std::string path = dir.Write("IN.BIN", std::string(3 * 4096, 'x'));
  InputFile file;
  ASSERT_TRUE(file.Map(path, 3 * 4096));
  const uint8_t* lost = file.bytes().data() + 2 * 4096;
  EXPECT_EXIT(raise(SIGBUS), EndedOfBusError, kBusErrorReport);
  EXPECT_EXIT(
      {
        ASSERT_EQ(truncate(path.c_str(), 4096), 0);
        std::printf("%d", *lost);
      },
      ::testing::ExitedWithCode(1),
      "^trelvan-make: cannot read \"" + path + "\": the file shrank or its disk failed while the patch was made\n$");

  // A mapping of the same file that is no input.
  ASSERT_EQ(truncate(path.c_str(), 3 * 4096), 0);
  const uint8_t* other = MapFile(path, 3 * 4096);
  ASSERT_NE(other, nullptr);
  EXPECT_EXIT(
      {
        ASSERT_EQ(truncate(path.c_str(), 4096), 0);
        std::printf("%d", other[2 * 4096]);
      },
      EndedOfBusError, kBusErrorReport);
  UnmapFile(other, 3 * 4096);
}

}  // namespace
}  // namespace trelvan
