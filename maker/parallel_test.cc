#include "maker/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace trelvan {
namespace {

TEST(ParallelForTest, EveryIndexIsCalledOnceWhateverTheThreadCount) {
  const struct {
    int count;
    int threads;
  } cases[] = {{0, 4}, {1, 4}, {3, 8}, {1000, 1}, {1000, 3}, {1000, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " on " + std::to_string(c.threads));
    std::vector<std::atomic<int>> calls(static_cast<size_t>(c.count));
    ParallelFor(c.count, c.threads, [&](int i) { ++calls[static_cast<size_t>(i)]; });
    for (const std::atomic<int>& made : calls) ASSERT_EQ(made.load(), 1);
  }
}

TEST(ParallelForTest, TheFirstFailureByIndexIsThrownAfterEveryCallHasReturned) {
  std::atomic<int> returned{0};
  try {
    ParallelFor(50, 4, [&](int i) {
      ++returned;
      if (i == 7 || i == 30) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "7");
  }
  EXPECT_EQ(returned.load(), 50);
}

// Work that calls ParallelFor itself (on a helper or on the calling thread)
// runs to the end.
TEST(ParallelForTest, ACallFromInsideWorkIsServedToo) {
  std::atomic<int> inner{0};
  ParallelFor(8, 4, [&](int) { ParallelFor(10, 4, [&](int) { ++inner; }); });
  EXPECT_EQ(inner.load(), 80);
}

// Many small calls, as a run over thousands of small files makes, are
// served by the same few threads: none is started per call.
TEST(ParallelForTest, CallsAfterTheFirstStartNoThreads) {
  std::mutex mutex;
  std::set<pid_t> threads_seen;
  for (int call = 0; call < 200; ++call) {
    ParallelFor(4, 4, [&](int) {
      std::lock_guard<std::mutex> lock(mutex);
      threads_seen.insert(gettid());
    });
  }
  EXPECT_LE(threads_seen.size(), 4u);
}

// In a child process bound to one processor, the default thread count is 1.
TEST(ProcessorCountTest, FollowsTheProcessorsTheProcessMayRunOn) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0) _exit(2);
    _exit(ProcessorCount() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace trelvan
