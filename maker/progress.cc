#include "maker/progress.h"

#include <cstdio>
#include <mutex>

namespace trelvan {

namespace {

struct ProgressBar {
  bool enabled = false;
  int64_t total = 0;
  int64_t base = 0;
  int shown = -1;  // percent on screen
};

ProgressBar g_progress;
std::mutex g_progress_lock;  // threads report progress of one piece

constexpr int kBarWidth = 40;

}  // namespace

void StartProgress(int64_t total, bool enabled) {
  g_progress = ProgressBar{enabled, total > 0 ? total : 1, 0, -1};
  ReportProgress(0);
}

void SetProgressBase(int64_t done) { g_progress.base = done; }

void ReportProgress(int64_t done_in_piece) {
  std::lock_guard<std::mutex> hold(g_progress_lock);
  if (!g_progress.enabled) return;
  int64_t done = g_progress.base + done_in_piece;
  int percent = static_cast<int>(100 * (done < g_progress.total ? done : g_progress.total) /
                                 g_progress.total);
  if (percent <= g_progress.shown) return;
  g_progress.shown = percent;
  char bar[kBarWidth + 1];
  int filled = percent * kBarWidth / 100;
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = 0;
  std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
  std::fflush(stderr);
}

void EndProgress() {
  if (!g_progress.enabled) return;
  std::fprintf(stderr, "\r%*s\r", kBarWidth + 8, "");
  std::fflush(stderr);
  g_progress.enabled = false;
}

}  // namespace trelvan
