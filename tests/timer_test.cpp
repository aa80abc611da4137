// Stopwatches and the frame timer: clock units, the report layout and its
// running averages. Sleeps only ever give lower bounds.
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <minizel/timer.h>

namespace zel {
void writeWithUnitPrefix(FILE *f, const char *format, double v);
}

namespace {

static_assert(sizeof(dStopwatch) == 16, "a stopwatch is a double and a 64-bit count");

// Run a writer against a temporary stream and return what it wrote.
template <typename Fn>
std::string capture(Fn fn) {
  FILE *f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  fn(f);
  std::fflush(f);
  std::string out;
  std::rewind(f);
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\n') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

// The event lines of a report: everything between the dashes and the blank
// closing line.
std::vector<std::string> eventLines(const std::string &report) {
  std::vector<std::string> all = lines(report);
  std::vector<std::string> out;
  for (size_t i = 3; i < all.size() && !all[i].empty(); ++i) out.push_back(all[i]);
  return out;
}

struct EventLine {
  std::string label;
  double ms = -1, percent = -1, avg_ms = -1, avg_percent = -1;
};
EventLine parse(const std::string &line) {
  EventLine e;
  const size_t sp = line.find(' ');
  e.label = line.substr(0, sp);
  std::sscanf(line.c_str() + sp, " %lfms %lf%%  (avg %lfms %lf%%)", &e.ms, &e.percent, &e.avg_ms,
              &e.avg_percent);
  return e;
}

void sleepAtLeast(std::chrono::milliseconds d) {
  const auto until = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(d);
}

const char kHeader[] = "\nTimer Report (1.00 ns resolution)\n------------\n";

// ---------------------------------------------------------------- clock

TEST(TimerClock, NanosecondTicks) {
  EXPECT_EQ(dTimerTicksPerSecond(), 1e9);
  EXPECT_EQ(dTimerResolution(), 1e-9);
}

TEST(TimerClock, UnitPrefixPicksTheLargestUnitShowingAtLeastOne) {
  struct Case {
    double seconds;
    const char *text;
  };
  const Case cases[] = {
      {2.5, "2.50 "},     {1.0, "1.00 "},     {0.999999, "1.00 "}, {0.5, "500.00 m"},
      {1e-3, "1.00 m"},   {2e-5, "20.00 u"},  {1e-6, "1.00 u"},    {1e-7, "100.00 n"},
      {1e-9, "1.00 n"},   {1e-12, "0.00 n"},  {0.0, "0.00 n"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(capture([&](FILE *f) { zel::writeWithUnitPrefix(f, "%.2f ", c.seconds); }), c.text)
        << c.seconds;
}

// ---------------------------------------------------------------- stopwatch

TEST(Stopwatch, AccumulatesSeparateIntervalsInSeconds) {
  dStopwatch s;
  s.time = 123;
  s.start = 456;
  dStopwatchReset(&s);
  EXPECT_EQ(s.time, 0);
  EXPECT_EQ(s.start, 0);
  EXPECT_EQ(dStopwatchTime(&s), 0);

  dStopwatchStart(&s);
  sleepAtLeast(std::chrono::milliseconds(2));
  dStopwatchStop(&s);
  const double first = dStopwatchTime(&s);
  EXPECT_GE(first, 0.002);

  // Time spent stopped does not count; the second interval adds on.
  sleepAtLeast(std::chrono::milliseconds(5));
  dStopwatchStart(&s);
  sleepAtLeast(std::chrono::milliseconds(3));
  dStopwatchStop(&s);
  const double both = dStopwatchTime(&s);
  EXPECT_GE(both, first + 0.003);
  EXPECT_EQ(s.time / dTimerTicksPerSecond(), both);
}

TEST(Stopwatch, TimeIsTicksOverTheTickRate) {
  dStopwatch s;
  dStopwatchReset(&s);
  s.time = 1.5e9;
  EXPECT_DOUBLE_EQ(dStopwatchTime(&s), 1.5);
}

// ---------------------------------------------------------------- frame timer

TEST(FrameTimer, ReportWithoutEventsIsTheHeaderOnly) {
  EXPECT_EQ(capture([](FILE *f) { dTimerReport(f, 1); }), kHeader);
}

// The lone start has a zero-length frame, counted as one tick.
TEST(FrameTimer, LoneStartReportsOneTickAtFullShare) {
  dTimerStart("frame");
  EXPECT_EQ(capture([](FILE *f) { dTimerReport(f, 0); }),
            std::string(kHeader) + "frame    0.00ms 100.00%\n\n");
  // The last line never carries an average.
  EXPECT_EQ(capture([](FILE *f) { dTimerReport(f, 1); }),
            std::string(kHeader) + "frame    0.00ms 100.00%\n\n");
}

TEST(FrameTimer, IntervalsLabelsAndTotal) {
  dTimerStart("begin");
  sleepAtLeast(std::chrono::milliseconds(3));
  dTimerNow("collide");
  sleepAtLeast(std::chrono::milliseconds(1));
  dTimerNow("step");
  dTimerEnd();
  const std::string report = capture([](FILE *f) { dTimerReport(f, 0); });
  ASSERT_EQ(report.compare(0, sizeof kHeader - 1, kHeader), 0) << report;
  ASSERT_EQ(report.substr(report.size() - 2), "\n\n");
  const std::vector<std::string> ev = eventLines(report);
  ASSERT_EQ(ev.size(), 4u) << report;

  // Labels are left-aligned to the longest one ("collide", 7 characters).
  EXPECT_EQ(ev[0].substr(0, 8), "begin   ");
  EXPECT_EQ(ev[3].substr(0, 8), "TOTAL   ");
  for (const std::string &l : ev) EXPECT_EQ(l.find("avg"), std::string::npos);

  EventLine e[4];
  double sumMs = 0, sumPercent = 0;
  for (int i = 0; i < 4; ++i) e[i] = parse(ev[i]);
  for (int i = 0; i < 3; ++i) sumMs += e[i].ms, sumPercent += e[i].percent;
  EXPECT_GE(e[0].ms, 3.0);
  EXPECT_GE(e[1].ms, 1.0);
  EXPECT_EQ(e[3].percent, 100.0);
  EXPECT_GE(e[3].ms, 4.0);
  // Printed to two decimals, each of the three may be off by 0.005.
  EXPECT_NEAR(sumMs, e[3].ms, 0.02);
  EXPECT_NEAR(sumPercent, 100.0, 0.02);
}

TEST(FrameTimer, EventsPastTheHundredthAreIgnored) {
  static std::string labels[150];
  dTimerStart("e0");
  for (int i = 1; i < 150; ++i) {
    labels[i] = "e" + std::to_string(i);
    dTimerNow(labels[i].c_str());
  }
  dTimerEnd();
  const std::vector<std::string> ev = eventLines(capture([](FILE *f) { dTimerReport(f, 0); }));
  ASSERT_EQ(ev.size(), 100u);
  EXPECT_EQ(parse(ev[99]).label, "e99");
  EXPECT_EQ(parse(ev[99]).percent, 100.0);
}

TEST(FrameTimer, NullLabelPrintsAsAnEmptyName) {
  dTimerStart(nullptr);
  dTimerNow("ab");
  const std::vector<std::string> ev = eventLines(capture([](FILE *f) { dTimerReport(f, 0); }));
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].substr(0, 3), "   ");
  EXPECT_EQ(ev[1].substr(0, 3), "ab ");
}

// Each report adds the frame's intervals to the running sums, so the average
// is the mean over reports; a report to a null stream adds nothing. The sums
// live for the whole process: the test runs in a fresh process of its own,
// whatever ran in this one before.
void averagesCoverEveryReport() {
  dTimerReport(nullptr, 1);
  dTimerStart("a");
  sleepAtLeast(std::chrono::milliseconds(2));
  dTimerNow("b");
  sleepAtLeast(std::chrono::milliseconds(1));
  dTimerEnd();
  dTimerReport(nullptr, 1);

  // First counted report: the average is the frame itself.
  std::vector<std::string> ev = eventLines(capture([](FILE *f) { dTimerReport(f, 1); }));
  ASSERT_EQ(ev.size(), 3u);
  EventLine first[3];
  for (int i = 0; i < 3; ++i) first[i] = parse(ev[i]);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(first[i].avg_ms, first[i].ms) << ev[i];
    EXPECT_EQ(first[i].avg_percent, first[i].percent) << ev[i];
  }
  EXPECT_EQ(ev[2].find("avg"), std::string::npos);

  // Reporting the same frame again adds it again: the mean is unchanged.
  ev = eventLines(capture([](FILE *f) { dTimerReport(f, 1); }));
  ASSERT_EQ(ev.size(), 3u);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(parse(ev[i]).avg_ms, first[i].ms);

  // A new, longer frame: the mean is over three reports (two of the first).
  dTimerStart("a");
  sleepAtLeast(std::chrono::milliseconds(6));
  dTimerNow("b");
  dTimerEnd();
  ev = eventLines(capture([](FILE *f) { dTimerReport(f, 1); }));
  ASSERT_EQ(ev.size(), 3u);
  const EventLine second = parse(ev[0]);
  EXPECT_GE(second.ms, 6.0);
  EXPECT_NEAR(second.avg_ms, (2 * first[0].ms + second.ms) / 3, 0.01);
  EXPECT_NEAR(second.avg_percent, (2 * first[0].percent + second.percent) / 3, 0.01);
}

TEST(FrameTimer, AveragesCoverEveryReport) {
  // "threadsafe" runs the child as a fresh start of this program: a forked
  // child would inherit the sums.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        averagesCoverEveryReport();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
