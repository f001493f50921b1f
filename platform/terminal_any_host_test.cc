// The keyboard of a process that has none, the same on every host: a test
// process that has not started the platform has opened no terminal and no
// console.
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <limits>

namespace trelvan {
namespace {

// No key can come, so a pause for one ends at once, however long it was
// asked to be: a run in a script or a service does not sit through the key
// wait. Should the pause be made, this test does not end.
TEST(NoKeyboardTest, NoKeyAndNoPause) {
  EXPECT_FALSE(KeyAvailable());
  PauseForKey(std::numeric_limits<int>::max());
  EXPECT_EQ(ReadKey(), 0);
}

}  // namespace
}  // namespace trelvan
