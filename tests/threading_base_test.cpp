// The world-side front end: which pair is in force, how the composite posts
// expand into table calls, the step thread cap, and the library default pair.
#include <gtest/gtest.h>

#include <vector>

#include "threading/threading_base.h"

namespace {

// A table whose entries only record what they were asked, so the front
// end's forwarding can be checked argument by argument.
struct Recorded {
  // Names the table entry that was called, "post" or "add"; fields that entry does not fill keep
  // the defaults below, while impl has none and is set by both.
  std::string entry;
  dThreadingImplementationID impl;
  // Kept only as an address to compare; the recording table never writes a fault through it.
  int *fault_out = nullptr;
  dCallRecord *record_out = nullptr;
  uint32_t dependencies = 0;
  dCallRecord record = nullptr;  // dependent, or the record changed
  dCallWaiter waiter = nullptr;
  void *context = nullptr;
  uint32_t index = 0;
  int32_t change = 0;
};
// Global because the table entries are plain function pointers and their lambdas can capture
// nothing. It outlives each test, so a test that counts entries clears it first.
std::vector<Recorded> g_log;
unsigned g_thread_count = 0;

// Entries not assigned here stay null from the value initialisation, so a front end method that
// calls through another one cannot be tested with this table.
dThreadingFunctionTable RecordingTable() {
  dThreadingFunctionTable t = {};
  t.table_size = sizeof(t);
  // Nothing is run and record_out is not written, so a caller's record keeps its old value. The
  // call function and the name are dropped, which leaves them unchecked.
  t.call_post = [](dThreadingImplementationID impl, int *fault_out, dCallRecord *record_out,
                   uint32_t deps, dCallRecord dependent, dCallWaiter waiter, dCallFn *,
                   void *ctx, uint32_t index, const char *) {
    Recorded r;
    r.entry = "post";
    r.impl = impl;
    r.fault_out = fault_out;
    r.record_out = record_out;
    r.dependencies = deps;
    r.record = dependent;
    r.waiter = waiter;
    r.context = ctx;
    r.index = index;
    g_log.push_back(r);
  };
  t.call_dependencies_add = [](dThreadingImplementationID impl, dCallRecord rec, int32_t change) {
    Recorded r;
    r.entry = "add";
    r.impl = impl;
    r.record = rec;
    r.change = change;
    g_log.push_back(r);
  };
  t.thread_count_get = [](dThreadingImplementationID) { return g_thread_count; };
  return t;
}

// Turns a small number into a handle that is only compared, never dereferenced; distinct numbers
// give distinguishable handles.
dThreadingImplementationID FakeImpl(uintptr_t n) {
  return reinterpret_cast<dThreadingImplementationID>(n);
}
dCallRecord FakeRecord(uintptr_t n) { return reinterpret_cast<dCallRecord>(n); }

// Stands in for the world: provides a default pair, derives the front end.
struct FrontEnd : dxIThreadingDefaultImplProvider, dxThreadingBase {
  // Both bases are constructed before default_table, so the table can be used only once this
  // constructor has finished.
  FrontEnd() : dxThreadingBase(this) {}
  const dThreadingFunctionTable *RetrieveDefaultImpl(dThreadingImplementationID &out) override {
    ++default_requests;
    out = FakeImpl(1);
    return &default_table;
  }
  dThreadingFunctionTable default_table = RecordingTable();
  int default_requests = 0;
};

TEST(ThreadingFrontEnd, AssignedPairWinsAndNullFallsBackToTheDefault) {
  FrontEnd fe;
  dThreadingImplementationID impl = nullptr;
  EXPECT_EQ(fe.FunctionsAndImpl(impl), &fe.default_table);
  EXPECT_EQ(impl, FakeImpl(1));
  const dThreadingFunctionTable own = RecordingTable();
  fe.AssignThreadingImpl(&own, FakeImpl(2));
  // Sampled after the assignment, so the lookup that follows must not ask the provider at all.
  const int asked = fe.default_requests;
  EXPECT_EQ(fe.FunctionsAndImpl(impl), &own);
  EXPECT_EQ(impl, FakeImpl(2));
  EXPECT_EQ(fe.default_requests, asked);
  fe.AssignThreadingImpl(nullptr, nullptr);
  EXPECT_EQ(fe.FunctionsAndImpl(impl), &fe.default_table);
}

// The three posts should leave 3 + 2 + 2 = 7 log entries: three group calls, two fixed-index
// calls, then an "add" and its "post".
TEST(ThreadingFrontEnd, CompositePostsExpandAsSpecifiedCalls) {
  FrontEnd fe;
  g_log.clear();
  int fault = 0, ctx = 0;
  fe.PostCallGroup(&fault, 3, FakeRecord(7), nullptr, &ctx, "group");
  fe.PostCallGroupFixedIndex(nullptr, 2, FakeRecord(8), nullptr, &ctx, 5, "fixed");
  dCallRecord out = nullptr;
  fe.PostCallWithExtraDependency(&fault, &out, 4, FakeRecord(9), nullptr, nullptr, &ctx, 6,
                                 "extra");
  // Fatal on a mismatch, because the checks below index the log directly.
  ASSERT_EQ(g_log.size(), 7u);
  for (int i = 0; i != 3; ++i) {
    const Recorded &r = g_log[i];
    EXPECT_EQ(r.entry, "post");
    EXPECT_EQ(r.fault_out, &fault);
    EXPECT_EQ(r.record_out, nullptr);
    EXPECT_EQ(r.dependencies, 0u);
    EXPECT_EQ(r.record, FakeRecord(7));
    EXPECT_EQ(r.waiter, nullptr);
    // A group numbers its calls 0, 1, 2, whereas the fixed-index form passes 5 to both of its
    // calls.
    EXPECT_EQ(r.index, uint32_t(i));
    EXPECT_EQ(r.impl, FakeImpl(1));
  }
  for (int i = 3; i != 5; ++i) {
    EXPECT_EQ(g_log[i].index, 5u);
    EXPECT_EQ(g_log[i].record, FakeRecord(8));
  }
  // The dependent is counted up before the child that will release it.
  EXPECT_EQ(g_log[5].entry, "add");
  EXPECT_EQ(g_log[5].record, FakeRecord(9));
  EXPECT_EQ(g_log[5].change, 1);
  EXPECT_EQ(g_log[6].entry, "post");
  EXPECT_EQ(g_log[6].record_out, &out);
  EXPECT_EQ(g_log[6].dependencies, 4u);
  EXPECT_EQ(g_log[6].index, 6u);
}

// A limit of 0 means no cap, so 8 threads stay 8; otherwise the smaller value wins: limit 3 gives
// 3, and limit 5 on 2 threads gives 2.
TEST(ThreadingFrontEnd, StepThreadCountIsCappedByANonzeroLimit) {
  FrontEnd fe;
  struct Case {
    unsigned impl_count, limit, expected;
  } cases[] = {{8, 0, 8}, {8, 3, 3}, {8, 8, 8}, {2, 5, 2}, {0, 4, 0}, {1, 0, 1}};
  for (const Case &c : cases) {
    g_thread_count = c.impl_count;
    // A value no case uses, so a count that is never written shows up; what is reported is the
    // implementation's own count, before the cap.
    unsigned reported = 12345;
    EXPECT_EQ(fe.StepThreadCount(c.limit, &reported), c.expected)
        << c.impl_count << " threads, limit " << c.limit;
    EXPECT_EQ(reported, c.impl_count);
  }
}

// Needs the library closed on entry. The handle starts non-null to show that a failed lookup
// clears it, and two inits need two closes before the pair goes away.
TEST(ThreadingFrontEnd, LibraryDefaultPairLivesFromInitToTheLastClose) {
  dThreadingImplementationID impl = FakeImpl(3);
  EXPECT_EQ(zel::threadingDefaultPair(&impl), nullptr);
  EXPECT_EQ(impl, nullptr);
  ASSERT_EQ(dInitZEL2(0), 1);
  ASSERT_EQ(dInitZEL2(0), 1);
  const dThreadingFunctionTable *t = zel::threadingDefaultPair(&impl);
  ASSERT_NE(impl, nullptr);
  EXPECT_EQ(t, dThreadingImplementationGetFunctions(impl));
  EXPECT_EQ(t->thread_count_get(impl), 1u) << "self-threaded";
  dCloseZEL();
  EXPECT_NE(zel::threadingDefaultPair(nullptr), nullptr);
  dCloseZEL();
  EXPECT_EQ(zel::threadingDefaultPair(&impl), nullptr);
}

}  // namespace
