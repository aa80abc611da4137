// zel-demo: runs one of the built-in scenes and prints a summary.
//
//   zel-demo --list
//   zel-demo [scene] [--steps N] [--dt H] [--solver exact|quick] [--threads N] [--csv FILE]
//            [--max-contacts N] [--mu X] [--html FILE] [--export FILE]
//            [--substeps N] [--substep-iterations N] [--project N] [--iterations N] [--erp X]
//            [--warm-start X]
#include <minizel/minizel.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "ledger.h"
#include "replay.h"
#include "scenes.h"

namespace {

// Runs one built-in scene from the command line and prints a summary, or just lists the scenes or
// runs the self-tests. parseArgs fills the options, whose negative defaults mean that the scene or
// world decides; main resolves them, opens the output files, builds the scene and steps it while
// gathering time, allocations and joint error. The ledger must be installed before the library
// starts, and the scene must be gone before it closes. Exit status 2 means a bad command line or
// scene name, 1 a failure later on.
struct Options {
  std::string scene;
  long steps = -1;
  double dt = -1;
  int quick = -1;  // -1: the scene's own choice
  int threads = 1;
  std::string csv;
  std::string html;
  std::string export_file;  // the world after the run, as interchange text
  long max_contacts = -1;  // -1: the scene's own
  double mu = -1;          // -1: the scene's own
  long substeps = 0;       // 0: off
  long substep_iterations = 0;
  long project = 0;        // position projection passes; 0: off
  long iterations = -1;    // -1: the world's own
  double erp = -1;         // -1: the world's own
  double warm_start = 0;   // iterative stepper's warm start; 0: off
  bool list = false;
  bool selftest_only = false;
};

void usage(FILE *out) {
  std::fprintf(out,
               "usage: zel-demo --list\n"
               "       zel-demo --selftest\n"
               "       zel-demo [scene] [--steps N] [--dt H] [--solver exact|quick] [--threads N] "
               "[--csv FILE]\n"
               "                [--max-contacts N] [--mu X] [--html FILE] [--export FILE]\n"
               "                [--substeps N] [--substep-iterations N] [--project N]\n"
               "                [--iterations N] [--erp X] [--warm-start X]\n");
}

// Accepts the text only if all of it is one decimal number within [lo, hi]: "12x" fails on the
// leftover x and an empty text on having no digits. On failure *out is left alone.
bool parseLong(const char *text, long lo, long hi, long *out) {
  char *end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so an old value
  // would make a good number fail.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != 0 || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool parseDouble(const char *text, double lo, double hi, double *out) {
  char *end = nullptr;
  const double v = std::strtod(text, &end);
  // The range test is written as a negated "inside" so that NaN fails too: both comparisons are
  // false for it. Infinity falls outside the finite bounds the callers pass.
  if (end == text || *end != 0 || !(v >= lo && v <= hi)) return false;
  *out = v;
  return true;
}

// Returns 0 on success, else the exit status to end with.
int parseArgs(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the option's value and moves i past it, even if it looks like an
    // option. A null result means the message has already been printed, so callers add their own
    // only when they did get a text.
    auto value = [&](const char *what) -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zel-demo: %s needs a value (%s)\n", arg.c_str(), what);
        return nullptr;
      }
      return argv[++i];
    };
    if (arg == "--list") {
      o->list = true;
    } else if (arg == "--selftest") {
      o->selftest_only = true;
    } else if (arg == "-h" || arg == "--help") {
      usage(stdout);
      // Exits straight away, which is fine here because main has not opened anything before
      // parsing.
      std::exit(0);
    } else if (arg == "--steps") {
      const char *v = value("a number of steps, 1 to 100000000");
      if (v == nullptr || !parseLong(v, 1, 100000000, &o->steps)) {
        if (v) std::fprintf(stderr, "zel-demo: --steps wants 1 to 100000000, not '%s'\n", v);
        return 2;
      }
    } else if (arg == "--dt") {
      const char *v = value("a step size in seconds");
      if (v == nullptr || !parseDouble(v, 1e-6, 1.0, &o->dt)) {
        if (v) std::fprintf(stderr, "zel-demo: --dt wants seconds in [1e-6, 1], not '%s'\n", v);
        return 2;
      }
    } else if (arg == "--solver") {
      const char *v = value("exact or quick");
      if (v == nullptr) return 2;
      if (std::strcmp(v, "exact") == 0)
        o->quick = 0;
      else if (std::strcmp(v, "quick") == 0)
        o->quick = 1;
      else {
        std::fprintf(stderr, "zel-demo: --solver wants exact or quick, not '%s'\n", v);
        return 2;
      }
    } else if (arg == "--threads") {
      const char *v = value("1 to 64");
      long n = 0;
      if (v == nullptr || !parseLong(v, 1, 64, &n)) {
        if (v) std::fprintf(stderr, "zel-demo: --threads wants 1 to 64, not '%s'\n", v);
        return 2;
      }
      o->threads = static_cast<int>(n);
    } else if (arg == "--max-contacts") {
      const char *v = value("contacts per pair of geoms, 1 to 64");
      if (v == nullptr || !parseLong(v, 1, 64, &o->max_contacts)) {
        if (v) std::fprintf(stderr, "zel-demo: --max-contacts wants 1 to 64, not '%s'\n", v);
        return 2;
      }
    } else if (arg == "--mu") {
      const char *v = value("a friction coefficient, 0 to 1000");
      if (v == nullptr || !parseDouble(v, 0, 1000, &o->mu)) {
        if (v) std::fprintf(stderr, "zel-demo: --mu wants 0 to 1000, not '%s'\n", v);
        return 2;
      }
    } else if (arg == "--substeps" || arg == "--substep-iterations" || arg == "--project" ||
               arg == "--iterations") {
      const char *v = value("a count");
      // These four options share one range and one message, so only the target differs;
      // --substep-iterations is the one left over at the end. Zero is accepted, and for
      // --iterations it differs from the default of -1, which leaves the world's own count.
      long *out = arg == "--substeps"   ? &o->substeps
                  : arg == "--project"  ? &o->project
                  : arg == "--iterations" ? &o->iterations
                                          : &o->substep_iterations;
      if (!v || !parseLong(v, 0, 1000, out)) {
        if (v) std::fprintf(stderr, "zel-demo: %s wants 0 to 1000, not '%s'\n", arg.c_str(), v);
        return 2;
      }
    } else if (arg == "--warm-start") {
      const char *v = value("a fraction");
      if (!v || !parseDouble(v, 0, 1, &o->warm_start)) {
        if (v) std::fprintf(stderr, "zel-demo: --warm-start wants 0 to 1, not '%s'\n", v);
        return 2;
      }
    } else if (arg == "--erp") {
      const char *v = value("a fraction");
      if (!v || !parseDouble(v, 0, 1, &o->erp)) {
        if (v) std::fprintf(stderr, "zel-demo: --erp wants 0 to 1, not '%s'\n", v);
        return 2;
      }
    } else if (arg == "--csv") {
      const char *v = value("a file name");
      if (v == nullptr) return 2;
      o->csv = v;
    } else if (arg == "--export") {
      const char *v = value("a file name");
      if (v == nullptr) return 2;
      o->export_file = v;
    } else if (arg == "--html") {
      const char *v = value("a file name");
      if (v == nullptr) return 2;
      o->html = v;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "zel-demo: unknown option '%s'\n", arg.c_str());
      usage(stderr);
      return 2;
    } else if (o->scene.empty()) {
      o->scene = arg;
    } else {
      std::fprintf(stderr, "zel-demo: one scene at a time ('%s' and '%s')\n", o->scene.c_str(),
                   arg.c_str());
      return 2;
    }
  }
  return 0;
}

// The library's own self-tests; returns true when all pass. The constraint
// solver's test prints a line per random problem, so it runs on request only.
bool runSelfTests(bool full) {
  // Both library tests return nonzero for a pass.
  const bool rand_ok = dTestRand() != 0;
  std::printf("self-test: random generator ... %s\n", rand_ok ? "ok" : "FAILED");
  // Starts as true so that a skipped solver test does not count as a failure.
  bool lcp_ok = true;
  if (full) {
    // Pushes out the line above before the solver test starts printing its own.
    std::fflush(stdout);
    lcp_ok = dTestSolveLCP() != 0;
    std::printf("self-test: constraint solver on random problems ... %s\n", lcp_ok ? "ok" : "FAILED");
  }
  return rand_ok && lcp_ok;
}

void listScenes() {
  std::printf("built-in scenes (the first is the default):\n");
  // The table's order matters: main runs its first entry when no scene is named.
  for (const zelscenes::SceneInfo &s : zelscenes::allScenes())
    std::printf("  %-10s %s (dt %.5g s, %d steps, %s solver)\n", s.name, s.summary, s.dt, s.steps,
                s.quick ? "iterative" : "exact");
}

}  // namespace

int main(int argc, char **argv) {
  Options opt;
  // Returns before the ledger or the library is touched, so there is nothing to undo.
  if (int status = parseArgs(argc, argv, &opt)) return status;
  if (opt.list) {
    listScenes();
    return 0;
  }

  // Counted from the start, so that every block released was seen taken.
  zelscenes::installLedger();
  if (!dInitZEL2(0)) {
    std::fprintf(stderr, "zel-demo: the library failed to start\n");
    return 1;
  }
  std::printf("miniZEL %s\nconfiguration: %s\n", MINIZEL_VERSION_STRING, dGetConfiguration());
  const bool selftests_ok = runSelfTests(opt.selftest_only);
  std::printf("self-tests: %s\n", selftests_ok ? "PASS" : "FAIL");
  // A failed self-test ends the program even when a scene was asked for, since its figures would
  // mean nothing. With --selftest a pass ends here as well, with status 0.
  if (opt.selftest_only || !selftests_ok) {
    dCloseZEL();
    return selftests_ok ? 0 : 1;
  }

  // Points into the scene table, so nothing is to be freed. A null result can only come from a
  // name that was not found.
  const zelscenes::SceneInfo *info =
      opt.scene.empty() ? &zelscenes::allScenes().front() : zelscenes::findScene(opt.scene);
  if (info == nullptr) {
    std::fprintf(stderr, "zel-demo: no scene called '%s'\n", opt.scene.c_str());
    listScenes();
    dCloseZEL();
    return 2;
  }
  // An option left at -1 falls back to the scene's own value. For the solver 0 is a real choice
  // (exact), so its test is >= 0 and not > 0.
  const long steps = opt.steps > 0 ? opt.steps : info->steps;
  const double dt = opt.dt > 0 ? opt.dt : info->dt;
  const bool quick = opt.quick >= 0 ? opt.quick != 0 : info->quick;

  FILE *csv = nullptr;
  if (!opt.csv.empty()) {
    csv = std::fopen(opt.csv.c_str(), "w");
    if (csv == nullptr) {
      std::fprintf(stderr, "zel-demo: cannot write '%s': %s\n", opt.csv.c_str(), std::strerror(errno));
      // Each early return from here on closes the files opened so far and then the library.
      dCloseZEL();
      return 1;
    }
    std::fprintf(csv, "time,body,x,y,z,qw,qx,qy,qz\n");
  }
  // Opened before the run, so that a bad path fails at once.
  FILE *exported = nullptr;
  if (!opt.export_file.empty()) {
    exported = std::fopen(opt.export_file.c_str(), "w");
    if (exported == nullptr) {
      std::fprintf(stderr, "zel-demo: cannot write '%s': %s\n", opt.export_file.c_str(),
                   std::strerror(errno));
      if (csv != nullptr) std::fclose(csv);
      dCloseZEL();
      return 1;
    }
  }
  if (!opt.html.empty()) {
    // Find out now, not after a long run, whether the page can be written.
    const std::string probe = opt.html + ".part";
    FILE *f = std::fopen(probe.c_str(), "wb");
    if (f == nullptr) {
      std::fprintf(stderr, "zel-demo: cannot write '%s': %s\n", opt.html.c_str(), std::strerror(errno));
      if (csv != nullptr) std::fclose(csv);
      if (exported != nullptr) std::fclose(exported);
      dCloseZEL();
      return 1;
    }
    std::fclose(f);
    std::remove(probe.c_str());
  }

  int status = 0;
  {
    // Declared first, so that the world goes before the threads it steps on.
    std::unique_ptr<zelscenes::ServedThreads> threads;
    // The enclosing block ends the scene's life before dCloseZEL is called below.
    zelscenes::Scene scene = info->build();
    if (opt.max_contacts > 0) scene.contacts.max_contacts = (int)opt.max_contacts;
    // Zero is a valid friction coefficient, so only a negative value means "not given".
    if (opt.mu >= 0) scene.contacts.surface.mu = (dScalar)opt.mu;
    // These four are set even when their options are absent, so the defaults of 0 replace whatever
    // the scene's builder chose. The iteration count and the ERP below are touched only on
    // request.
    dWorldSetSubsteps(scene.world, (int)opt.substeps);
    dWorldSetSubstepIterations(scene.world, (int)opt.substep_iterations);
    dWorldSetPositionProjection(scene.world, (int)opt.project);
    dWorldSetQuickStepWarmStart(scene.world, (dScalar)opt.warm_start);
    if (opt.iterations >= 0) dWorldSetQuickStepNumIterations(scene.world, (int)opt.iterations);
    if (opt.erp >= 0) {
      // Joints that keep their own ERP took the world's when they were made.
      dWorldSetERP(scene.world, (dScalar)opt.erp);
      // Only ball joints in the scene's list get the new value; other kinds are passed over.
      for (dJointID j : scene.joints)
        if (dJointGetType(j) == dJointKindBall) dJointSetBallParam(j, dJointParamERP, (dScalar)opt.erp);
    }
    // With one thread nothing is started and the world steps on the calling thread.
    if (opt.threads > 1) {
      threads.reset(new zelscenes::ServedThreads(opt.threads));
      if (threads->ok()) {
        threads->attach(scene.world, opt.threads);
      } else {
        std::fprintf(stderr, "zel-demo: could not start %d threads\n", opt.threads);
        // Sets the status instead of returning, so that the run is skipped but the files, the
        // library and the ledger are still closed in order below.
        status = 1;
      }
    }

    if (status == 0) {
      std::printf("\nscene '%s': %s\n  %s\n  %ld steps of %.6g s with the %s solver, %d thread%s\n",
                  info->name, info->summary, scene.note.c_str(), steps, dt,
                  quick ? "iterative" : "exact", opt.threads, opt.threads == 1 ? "" : "s");
      std::unique_ptr<zelscenes::Replay> replay;
      if (!opt.html.empty())
        replay.reset(new zelscenes::Replay(scene, std::string("miniZEL: ") + info->name, dt, steps));
      // Taken before the first step, as the base that the energy drift is measured from.
      const double e0 = zelscenes::totalEnergy(scene);
      // Starts from the error of the pose as built, so a scene that begins with its joints apart
      // shows it.
      double worst_error = scene.joint_error();
      // Progress on standard error, about once a second, for runs that last.
      const bool progress = isatty(STDERR_FILENO) != 0;
      auto last_report = std::chrono::steady_clock::now();
      bool reported = false;
      double step_seconds = 0;
      // Allocations are counted over the second half of the run: the first
      // grows the step's storage to the scene's size.
      const long warmup = steps / 2;
      long long collide_takes = 0, step_takes = 0;
      // Declared outside the loop because the summary needs the number of completed steps, also
      // after an early end.
      long done = 0;
      for (; done < steps; ++done) {
        // Three readings split the allocations of a step: c0 to c1 is collision and preparation,
        // c1 to the reading after the step is the stepper.
        const zelscenes::LedgerCounts c0 = zelscenes::ledger();
        // The clock starts before collision, so the time per step covers collision, the scene's
        // own preparation and the step together.
        const auto t0 = std::chrono::steady_clock::now();
        int ok;
        zelscenes::LedgerCounts c1;
        // Such a scene does all of its work in its own function, so the split is taken before the
        // call and every allocation is booked to the step.
        if (scene.step) {
          c1 = zelscenes::ledger();
          ok = scene.step((dScalar)dt, quick);
        } else {
          // The order is fixed: contacts for the current positions, then the scene's own
          // preparation, then the step that uses both.
          zelscenes::collide(scene);
          if (scene.before_step) scene.before_step();
          c1 = zelscenes::ledger();
          ok = quick ? dWorldQuickStep(scene.world, (dScalar)dt) : dWorldStep(scene.world, (dScalar)dt);
        }
        step_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (done >= warmup) {
          const zelscenes::LedgerCounts c2 = zelscenes::ledger();
          collide_takes += c1.takes() - c0.takes();
          step_takes += c2.takes() - c1.takes();
        }
        if (!ok) {
          std::fprintf(stderr, "zel-demo: step %ld failed (out of memory)\n", done);
          status = 1;
          // Leaves before the counter goes up, so the failed step is not counted as done.
          break;
        }
        worst_error = std::max(worst_error, scene.joint_error());
        if (replay) replay->afterStep(scene, done);
        if (csv != nullptr) {
          for (size_t i = 0; i < scene.bodies.size(); ++i) {
            const dScalar *p = dBodyGetPosition(scene.bodies[i]);
            const dScalar *q = dBodyGetQuaternion(scene.bodies[i]);
            // The state belongs to the end of the step, hence done + 1: with a step of 0.01 s the
            // first rows carry 0.010000, and the starting pose is not written.
            std::fprintf(csv, "%.6f,%zu,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g\n", (done + 1) * dt, i,
                         p[0], p[1], p[2], q[0], q[1], q[2], q[3]);
          }
        }
        // Only on a terminal, so that a redirected error stream is not filled with progress. The
        // carriage return writes each report over the previous one.
        if (progress && std::chrono::steady_clock::now() - last_report > std::chrono::seconds(1)) {
          last_report = std::chrono::steady_clock::now();
          reported = true;
          std::fprintf(stderr, "\r  %3ld%%  step %ld of %ld", (done + 1) * 100 / steps, done + 1, steps);
        }
      }
      // Moves off the progress line, which has no newline of its own.
      if (reported) std::fprintf(stderr, "\n");

      const double e1 = zelscenes::totalEnergy(scene);
      // Collects the finite checks of the figures below; the verdict falls only after all of them
      // are printed.
      bool finite = std::isfinite(e1) && std::isfinite(worst_error);
      std::printf("\n  %-22s %12.4f s\n", "simulated time", done * dt);
      // The guard avoids dividing by zero when the very first step failed.
      std::printf("  %-22s %12.4f ms\n", "time per step", done ? 1e3 * step_seconds / done : 0.0);
      std::printf("  %-22s %12.4g J  (%.4g J -> %.4g J)\n", "energy drift", e1 - e0, e0, e1);
      std::printf("  %-22s %12.4g m\n", "largest joint error", worst_error);
      // Without a collision space the contact figures have no meaning and are left out.
      if (scene.contacts.space != nullptr) {
        std::printf("  %-22s %12d\n", "contacts (last step)", scene.contacts.count);
        std::printf("  %-22s %12.4g m\n", "largest penetration", scene.contacts.deepest);
        // Bodies at rest show here as a speed near zero.
        double fastest = 0;
        for (dBodyID b : scene.bodies) {
          const dScalar *v = dBodyGetLinearVel(b);
          // Squared in double, so that a speed that fits in a float cannot overflow when it is
          // squared.
          fastest = std::max(fastest, std::sqrt((double)v[0] * v[0] + (double)v[1] * v[1] + (double)v[2] * v[2]));
        }
        std::printf("  %-22s %12.4g m/s\n", "fastest body", fastest);
        finite = finite && std::isfinite(fastest);
        finite = finite && std::isfinite(scene.contacts.deepest);
      }
      for (const zelscenes::Figure &f : scene.figures) {
        // Evaluated once, so that the value checked is the value printed.
        const double v = f.value();
        finite = finite && std::isfinite(v);
        std::printf("  %-22s %12.4g  %s\n", "figure", v, f.name.c_str());
      }
      // If the run broke off during the warm-up no step was counted; the line is then left out
      // instead of dividing by zero.
      if (done > warmup) {
        const double counted = double(done - warmup);
        std::printf("  %-22s %12.4g  (after %ld steps; collision %.4g)\n", "allocations per step",
                    step_takes / counted, warmup, collide_takes / counted);
      }
      // The first figure comes from the ledger and covers the library's blocks; the resident set
      // is that of the whole process.
      std::printf("  %-22s %12.2f MB  (resident set %.2f MB)\n", "peak library memory",
                  zelscenes::ledger().peak_bytes / 1048576.0,
                  zelscenes::peakResidentBytes() / 1048576.0);
      std::printf("  %-22s\n", "final positions");
      for (dBodyID b : scene.tracked) {
        // The position in the scene's body list, so it matches the body column of the CSV file.
        size_t index = std::find(scene.bodies.begin(), scene.bodies.end(), b) - scene.bodies.begin();
        const dScalar *p = dBodyGetPosition(b);
        finite = finite && std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
        std::printf("    body %-4zu (%9.4f, %9.4f, %9.4f)\n", index, p[0], p[1], p[2]);
      }
      // Comes after the printing so that the odd values can be seen, and changes only the exit
      // status. The world and the replay page are still written below.
      if (!finite) {
        std::fprintf(stderr, "zel-demo: the simulation produced non-finite values\n");
        status = 1;
      }
      // Has to happen while the world still exists. The stream's error state is looked at once,
      // after the block.
      if (exported != nullptr) dWorldExportDIF(scene.world, exported, "");
      if (replay) {
        std::string error;
        if (replay->write(opt.html, &error)) {
          std::printf("  %-22s %s (%ld frames, every %ld step%s)\n", "replay page", opt.html.c_str(),
                      replay->frames(), replay->stride(), replay->stride() == 1 ? "" : "s");
        } else {
          std::fprintf(stderr, "zel-demo: %s\n", error.c_str());
          status = 1;
        }
      }
    }

  }
  if (exported != nullptr && (std::ferror(exported) != 0) + (std::fclose(exported) != 0) > 0) {
    std::fprintf(stderr, "zel-demo: cannot write '%s': %s\n", opt.export_file.c_str(),
                 std::strerror(errno));
    status = 1;
  }
  if (csv != nullptr) std::fclose(csv);
  dCloseZEL();
  // Comes after dCloseZEL so that the blocks the library releases while closing are still counted.
  zelscenes::removeLedger();
  return status;
}
