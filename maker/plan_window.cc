/*
 * Splits a target into fixed kPlanWindowSize windows and rebases a step's stretches and aligned
 * regions onto one window, counting target positions from the window's start. The two filters are
 * called once per window, each time with the whole target's lists.
 */
#include "maker/plan_window.h"

#include <algorithm>

namespace trelvan {

std::vector<PlanWindow> PlanWindows(int64_t target_size) {
  std::vector<PlanWindow> windows;
  int64_t start = 0;
  // Because this is a do-while, a target of size 0 still gets one window, {0, 0}.
  do {
    windows.push_back({start, std::min(target_size, start + kPlanWindowSize)});
    start += kPlanWindowSize;
  } while (start < target_size);
  return windows;
}

std::vector<Stretch> StretchesInWindow(const std::vector<Stretch>& stretches, PlanWindow window,
                                       int64_t source_size) {
  std::vector<Stretch> inside;
  for (Stretch stretch : stretches) {
    // With window {100, 200}, source_size 1000 and stretch {90, 1095, 20}: cut is 10 and end is
    // 110, giving target 0, source 1105, length 10 and region_start set. Since 1105 is a copy from
    // the output, it is rebased to 1005 and kept.
    int64_t cut = std::max<int64_t>(0, window.start - stretch.target);
    int64_t end = std::min(window.end, stretch.target + stretch.length);
    if (stretch.target + cut >= end) continue;
    stretch.target += cut - window.start;
    stretch.source += cut;
    stretch.length = end - (stretch.target + window.start);
    if (cut > 0) stretch.region_start = true;
    if (stretch.source >= source_size) {
      stretch.source -= window.start;
      // Rebased below source_size, the copy would read output written before the window, so it is
      // dropped.
      if (stretch.source < source_size) continue;
    }
    inside.push_back(stretch);
  }
  return inside;
}

std::vector<AlignedRegion> RegionsBeginningIn(const std::vector<AlignedRegion>& regions,
                                              PlanWindow window) {
  // Both searches need regions sorted by target_start, and they return those that start in
  // [window.start, window.end).
  auto first = std::lower_bound(regions.begin(), regions.end(), window.start,
                                [](const AlignedRegion& r, int64_t at) { return r.target_start < at; });
  auto last = std::lower_bound(first, regions.end(), window.end,
                               [](const AlignedRegion& r, int64_t at) { return r.target_start < at; });
  return {first, last};
}

}  // namespace trelvan
