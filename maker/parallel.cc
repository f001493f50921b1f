#include "maker/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "maker/maker_host.h"

namespace trelvan {
namespace {

// One call of ParallelFor, on the stack of the thread that made it.
struct Job {
  const std::function<void(int)>* work = nullptr;
  int count = 0;
  std::atomic<int> next{0};
  std::vector<std::exception_ptr> failures;
  int seats = 0;  // helpers that may still join
};

// Takes the indices of the job that are left, one at a time.
void RunJob(Job* job) {
  for (int i = job->next++; i < job->count; i = job->next++) {
    try {
      (*job->work)(i);
    } catch (...) {
      job->failures[i] = std::current_exception();
    }
  }
}

// The helper threads, started as calls need them and kept for the rest of
// the process. One job at a time: a helper that wakes joins it while it
// has seats, and the caller waits only for helpers that joined.
struct Pool {
  std::mutex mutex;
  std::condition_variable job_posted;
  std::condition_variable helper_left;
  Job* job = nullptr;
  uint64_t posted = 0;  // jobs posted so far
  int helpers = 0;
  int working = 0;  // helpers inside the job now
  bool busy = false;  // a call is being served
};

// Never destroyed: its threads may still wait on it while the process ends.
Pool& ThePool() {
  static Pool* pool = new Pool;
  return *pool;
}

void ServeJobs(Pool* pool) {
  std::unique_lock<std::mutex> lock(pool->mutex);
  uint64_t seen = pool->posted;
  for (;;) {
    pool->job_posted.wait(lock, [&] { return pool->posted != seen; });
    seen = pool->posted;
    Job* job = pool->job;
    if (job == nullptr || job->seats == 0) continue;
    --job->seats;
    ++pool->working;
    lock.unlock();
    RunJob(job);
    lock.lock();
    if (--pool->working == 0) pool->helper_left.notify_all();
  }
}

// Starts helpers until there are wanted of them, or no more can be had.
void GrowPool(Pool* pool, int wanted) {
  while (pool->helpers < wanted) {
    try {
      std::thread(ServeJobs, pool).detach();
    } catch (const std::system_error&) {
      return;  // no more threads to be had: fewer do the work
    }
    ++pool->helpers;
  }
}

// Claims the pool for one call; false when it serves another already.
bool ClaimPool(Pool* pool) {
  std::lock_guard<std::mutex> lock(pool->mutex);
  if (pool->busy) return false;
  pool->busy = true;
  return true;
}

void RunOnPool(Pool* pool, Job* job, int helper_count) {
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    GrowPool(pool, helper_count);
    job->seats = std::min(helper_count, pool->helpers);
    pool->job = job;
    ++pool->posted;
  }
  pool->job_posted.notify_all();
  RunJob(job);
  std::unique_lock<std::mutex> lock(pool->mutex);
  job->seats = 0;
  pool->helper_left.wait(lock, [&] { return pool->working == 0; });
  pool->job = nullptr;
  pool->busy = false;
}

}  // namespace

int ProcessorCount() {
  const int usable = UsableProcessorCount();
  if (usable > 0) return usable;
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void ParallelFor(int count, int threads, const std::function<void(int)>& work) {
  Job job;
  job.work = &work;
  job.count = std::max(count, 0);
  job.failures.resize(static_cast<size_t>(job.count));
  const int helper_count = std::min(threads, count) - 1;
  Pool& pool = ThePool();
  if (helper_count > 0 && ClaimPool(&pool)) {
    RunOnPool(&pool, &job, helper_count);
  } else {
    RunJob(&job);
  }
  for (const std::exception_ptr& failure : job.failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace trelvan
