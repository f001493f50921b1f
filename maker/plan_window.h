// The windows in which a large step's choices are weighed: fixed pieces of
// the target, each planned on its own, so that only one window of the
// inputs is in memory at a time. A target no larger than one window is
// weighed whole.
#ifndef TRELVAN_MAKER_PLAN_WINDOW_H_
#define TRELVAN_MAKER_PLAN_WINDOW_H_

#include <cstdint>
#include <vector>

#include "maker/matcher.h"
#include "maker/stretches.h"

namespace trelvan {

inline constexpr int64_t kPlanWindowSize = int64_t{64} << 20;

// target[start, end).
struct PlanWindow {
  int64_t start = 0;
  int64_t end = 0;
};

// The windows that cover a target of target_size bytes (one, empty, for an
// empty target).
std::vector<PlanWindow> PlanWindows(int64_t target_size);

// The stretches as the window's own step sees them: cut to the window and
// counted from its start. Copies from the output start where the window
// starts, so a copy from output before it is left out; the piece of a
// stretch that begins before the window begins its region in the window.
std::vector<Stretch> StretchesInWindow(const std::vector<Stretch>& stretches, PlanWindow window,
                                       int64_t source_size);

// The regions that begin in the window (in target order, as given).
std::vector<AlignedRegion> RegionsBeginningIn(const std::vector<AlignedRegion>& regions,
                                              PlanWindow window);

}  // namespace trelvan

#endif  // TRELVAN_MAKER_PLAN_WINDOW_H_
