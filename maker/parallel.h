// Running independent pieces of work on several threads. The pieces are
// fixed before any thread starts and each writes only its own result, so
// what is computed never depends on the number of threads or their timing.
#ifndef TRELVAN_MAKER_PARALLEL_H_
#define TRELVAN_MAKER_PARALLEL_H_

#include <functional>

namespace trelvan {

// The processors of the machine (at least 1): the default thread count.
int ProcessorCount();

// Calls work(i) for every i in [0, count), on at most threads threads (the
// calling thread among them). Returns when every call has returned; an
// exception thrown by a call (the first one by index) is thrown again here,
// after the others have finished.
void ParallelFor(int count, int threads, const std::function<void(int)>& work);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_PARALLEL_H_
