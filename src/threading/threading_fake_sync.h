// miniZEL internal: the do-nothing synchronisation of the self-threaded
// implementation. Everything happens on the one thread that posts and waits,
// so locks are empty, nothing can sleep, and a wakeup is a pair of flags.
#ifndef MINIZEL_SRC_THREADING_FAKE_SYNC_H
#define MINIZEL_SRC_THREADING_FAKE_SYNC_H

#include <minizel/threading.h>

namespace zel {
// Internal errors of the self-threaded implementation; the process ends.
[[noreturn]] void fakeSyncNoCallRecord();      // a record could not be allocated
[[noreturn]] void fakeSyncWaitNeverSignalled();  // nothing left to run will signal the waiter
}  // namespace zel

struct dxFakeMutex {
  bool Init() { return true; }
  void Finalize() {}
  void Lock() {}
  void Unlock() {}
};

// With one thread nobody could ever return a record to a poster that waits
// for one, so running out of records is fatal.
struct dxFakeLull {
  bool Init() { return true; }
  void Finalize() {}
  void RegisterToLull() {}
  [[noreturn]] void WaitForLullAlarm() { zel::fakeSyncNoCallRecord(); }
  void UnregisterFromLull() {}
  void SignalLullAlarmIfAnyRegistered() {}
};

struct dxSelfWakeup {
  bool signalled = false;
  bool permanent = false;

  bool Init() { return true; }
  void Finalize() {}
  void ResetWakeup() {
    signalled = false;
    permanent = false;
  }
  void WakeupAThread() { signalled = true; }
  void WakeupAllThreads() {
    signalled = true;
    permanent = true;
  }
  // Called once every ready call has run: the waiter passes if it was
  // signalled, and stays signalled only if the signal was permanent. The
  // timeout cannot matter, since nothing else can happen meanwhile.
  bool WaitWakeup(const dWaitTimeout * /*timeout*/) {
    if (!signalled) zel::fakeSyncWaitNeverSignalled();
    signalled = permanent;
    return true;
  }
};

#endif  // MINIZEL_SRC_THREADING_FAKE_SYNC_H
