/* miniZEL: stopwatches and the frame timer, two small profiling aids that
 * read the monotonic high-resolution clock. */
#ifndef MINIZEL_TIMER_H
#define MINIZEL_TIMER_H

#include <stdio.h>
#include <stdint.h>
#include <minizel/common.h>

ZEL_EXTERN_C_BEGIN

/* Caller-owned accumulator of elapsed clock ticks (16 bytes). */
typedef struct dStopwatch {
  double time;   /* accumulated ticks */
  int64_t start; /* clock reading at the last start, in ticks */
} dStopwatch;

/*---------------------------------- Stopwatches -------------------------------------------------*/

/* Clear the accumulated time and the start reading. */
ZEL_API void dStopwatchReset(dStopwatch *s);
/* Record the clock reading now as the start of an interval. */
ZEL_API void dStopwatchStart(dStopwatch *s);
/* Add the ticks since the last start to the accumulated time. */
ZEL_API void dStopwatchStop(dStopwatch *s);
/* Accumulated time in seconds. */
ZEL_API double dStopwatchTime(const dStopwatch *s);

/*---------------------------------- Frame timer -------------------------------------------------*/

/* The timer is one library-wide record of up to 100 named moments of a frame.
 * Labels are not copied: each must stay valid until the last report that
 * shows it. A null label is shown as an empty name. Not thread-safe. */

/* Begin a frame: the first event, labelled label. */
ZEL_API void dTimerStart(const char *label);
/* Record an event labelled label; ignored once the frame holds 100 events. */
ZEL_API void dTimerNow(const char *label);
/* Record the closing event, labelled "TOTAL". */
ZEL_API void dTimerEnd(void);
/* Write the table of intervals between the frame's events to f, one line per
 * event in milliseconds and percent of the frame, the last line the whole
 * frame at 100 %. A nonzero average adds each interval's mean over every
 * report made since the process started (each report adds to the means).
 * f is nullable: nothing is written and nothing is accumulated. */
ZEL_API void dTimerReport(FILE *f, int average);
/* Clock ticks per second. */
ZEL_API double dTimerTicksPerSecond(void);
/* Duration of one clock tick in seconds. */
ZEL_API double dTimerResolution(void);

ZEL_EXTERN_C_END

#endif /* MINIZEL_TIMER_H */
