// Running independent pieces of work on several threads. The pieces are
// fixed before any thread starts and each writes only its own result, so
// what is computed never depends on the number of threads or their timing.
//
// The threads are started once, at the first need, and then serve every
// later call: a run over thousands of small files starts no thread per file.
#ifndef TRELVAN_MAKER_PARALLEL_H_
#define TRELVAN_MAKER_PARALLEL_H_

#include <functional>

namespace trelvan {

// The processors this process may run on (at least 1): those its processor
// affinity allows, no more than its share of processor time (a control
// group's quota) gives whole. The default thread count.
int ProcessorCount();

// Calls work(i) for every i in [0, count), on at most threads threads (the
// calling thread among them). Returns when every call has returned; an
// exception thrown by a call (the first one by index) is thrown again here,
// after the others have finished. A call made while the threads serve
// another (from inside work, say) runs on the calling thread alone.
void ParallelFor(int count, int threads, const std::function<void(int)>& work);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_PARALLEL_H_
