// miniZEL: stopwatches and the frame timer.
//
// Both count ticks of std::chrono::steady_clock, which is monotonic, so an
// interval is never negative however the wall clock is adjusted. Its tick
// rate is a compile-time ratio, so nothing needs measuring or caching.
//
// The timer keeps one frame of up to 100 events. Event i's slot also
// accumulates, over every report, the interval from event i to event i + 1,
// so that averages cover all frames since the process started:
//
//   slot:   0        1        2   ...  n-1
//   stamp:  t0       t1       t2       t(n-1)
//   sums:   t1-t0    t2-t1    ...      (the last event closes the frame)
#include <minizel/timer.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/common.h"

namespace zel {
void writeWithUnitPrefix(FILE *f, const char *format, double v);
}

namespace {

using Clock = std::chrono::steady_clock;
static_assert(Clock::is_steady, "the timer needs a monotonic clock");

inline int64_t readCounter() {
  return static_cast<int64_t>(Clock::now().time_since_epoch().count());
}

constexpr double ticksPerSecond() {
  return static_cast<double>(Clock::period::den) / static_cast<double>(Clock::period::num);
}

constexpr int kMaxEvents = 100;

struct TimerEvent {
  int64_t stamp;       // clock reading of the event
  double ticks_sum;    // interval to the next event, summed over reports
  double percent_sum;  // its share of the frame in percent, summed over reports
  int count;           // reports that measured this interval
  const char *label;   // caller's text, not copied
};

TimerEvent g_events[kMaxEvents];
int g_event_count = 0;
bool g_totals_cleared = false;

inline const char *labelText(const char *label) { return label ? label : ""; }

}  // namespace

// Write v through format in the largest of s, ms, us, ns that shows it as at
// least 1 (the 0.999999 threshold lets 1 ms, computed as 0.001 * 1000 with
// rounding, still print as 1.00 m rather than 1000.00 u).
void zel::writeWithUnitPrefix(FILE *f, const char *format, double v) {
  const double kOne = 0.999999;
  if (v >= kOne) {
    std::fprintf(f, format, v);
  } else if (v * 1e3 >= kOne) {
    std::fprintf(f, format, v * 1e3);
    std::fputc('m', f);
  } else if (v * 1e6 >= kOne) {
    std::fprintf(f, format, v * 1e6);
    std::fputc('u', f);
  } else {
    std::fprintf(f, format, v * 1e9);
    std::fputc('n', f);
  }
}

/*---------------------------------- Stopwatches -------------------------------------------------*/

extern "C" ZEL_API void dStopwatchReset(dStopwatch *s) {
  s->time = 0;
  s->start = 0;
}

extern "C" ZEL_API void dStopwatchStart(dStopwatch *s) { s->start = readCounter(); }

extern "C" ZEL_API void dStopwatchStop(dStopwatch *s) {
  const int64_t now = readCounter();
  s->time += static_cast<double>(now) - static_cast<double>(s->start);
}

extern "C" ZEL_API double dStopwatchTime(const dStopwatch *s) { return s->time / ticksPerSecond(); }

/*---------------------------------- Frame timer -------------------------------------------------*/

extern "C" ZEL_API void dTimerStart(const char *label) {
  if (!g_totals_cleared) {
    for (TimerEvent &e : g_events) {
      e.ticks_sum = 0;
      e.percent_sum = 0;
      e.count = 0;
    }
    g_totals_cleared = true;
  }
  g_events[0].label = label;
  g_events[0].stamp = readCounter();
  g_event_count = 1;
}

extern "C" ZEL_API void dTimerNow(const char *label) {
  if (g_event_count >= kMaxEvents) return;
  TimerEvent &e = g_events[g_event_count++];
  e.stamp = readCounter();
  e.label = label;
}

extern "C" ZEL_API void dTimerEnd(void) { dTimerNow("TOTAL"); }

extern "C" ZEL_API void dTimerReport(FILE *f, int average) {
  if (!f) return;
  const double r = 1.0 / ticksPerSecond();
  std::fputs("\nTimer Report (", f);
  zel::writeWithUnitPrefix(f, "%.2f ", r);
  std::fputs("s resolution)\n------------\n", f);
  const int n = g_event_count;
  if (n < 1) return;

  int width = 0;
  for (int i = 0; i < n; ++i) {
    const int len = static_cast<int>(std::strlen(labelText(g_events[i].label)));
    if (len > width) width = len;
  }

  double total = static_cast<double>(g_events[n - 1].stamp) - static_cast<double>(g_events[0].stamp);
  if (total <= 0) total = 1;  // a lone start still reports one tick at 100 %

  for (int i = 0; i < n - 1; ++i) {
    const double t =
        static_cast<double>(g_events[i + 1].stamp) - static_cast<double>(g_events[i].stamp);
    g_events[i].count += 1;
    g_events[i].ticks_sum += t;
    g_events[i].percent_sum += t / total * 100;
  }

  for (int i = 0; i < n; ++i) {
    const bool closing = (i == n - 1);
    const double t = closing ? total
                             : static_cast<double>(g_events[i + 1].stamp) -
                                   static_cast<double>(g_events[i].stamp);
    const double p = closing ? 100.0 : t / total * 100;
    std::fprintf(f, "%-*s %7.2fms %6.2f%%", width, labelText(g_events[i].label), t * r * 1000, p);
    if (average && !closing) {
      const TimerEvent &e = g_events[i];
      std::fprintf(f, "  (avg %7.2fms %6.2f%%)", e.ticks_sum / e.count * r * 1000,
                   e.percent_sum / e.count);
    }
    std::fputc('\n', f);
  }
  std::fputc('\n', f);
}

extern "C" ZEL_API double dTimerTicksPerSecond(void) { return ticksPerSecond(); }

extern "C" ZEL_API double dTimerResolution(void) { return 1.0 / ticksPerSecond(); }
