/*
 * Keeps one process-wide progress bar on standard error. StartProgress resets it and
 * SetProgressBase offsets each piece. ReportProgress redraws under a mutex only when the
 * percentage rises, and EndProgress blanks the line. g_bar_shown lets ClearProgressAtOnce test for
 * a bar without the lock.
 */
#include "maker/progress.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "maker/maker_host.h"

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
// Covers "\r[bar] 100%".
constexpr char kClearedLine[] = "\r                                                \r";
// The spaces span kBarWidth + 8 columns, more than the 47 that "[bar] 100%" prints.
static_assert(sizeof kClearedLine - 3 == kBarWidth + 8);

// A bar is on the screen.
std::atomic<bool> g_bar_shown{false};

}  // namespace

void StartProgress(int64_t total, bool enabled) {
  // A total of zero or less becomes 1, so the percentage never divides by zero. Setting shown to
  // -1 makes ReportProgress(0) draw 0% at once.
  g_progress = ProgressBar{enabled, total > 0 ? total : 1, 0, -1};
  ReportProgress(0);
}

void SetProgressBase(int64_t done) { g_progress.base = done; }

void ReportProgress(int64_t done_in_piece) {
  std::lock_guard<std::mutex> hold(g_progress_lock);
  if (!g_progress.enabled) return;
  int64_t done = g_progress.base + done_in_piece;
  // done is clamped to total, so the bar stops at 100%. For example, total 200, base 50 and piece
  // 30 give 40%, which fills 16 of the 40 cells.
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
  g_bar_shown = true;
}

void EndProgress() {
  if (!g_progress.enabled) return;
  g_bar_shown = false;
  std::fputs(kClearedLine, stderr);
  std::fflush(stderr);
  g_progress.enabled = false;
}

void ClearProgressAtOnce() {
  if (g_bar_shown) WriteStandardErrorAtOnce(kClearedLine, sizeof kClearedLine - 1);
}

}  // namespace trelvan
