// miniZEL: the null joint, a joint kind that constrains nothing.
//
// It still links its bodies, so it ties them into one island and shows up in
// the connectivity queries, but it adds no rows.
#include "joints/joint.h"

namespace {

struct dxJointNull : dxJoint {
  explicit dxJointNull(dxWorld *w) : dxJoint(w) {}

  void CountRows(dJointRowCount &info) override {
    info.row_count = 0;
    info.unbounded_count = 0;
  }
  void FillRows(dScalar, dScalar, int, dScalar *, dScalar *, int, dScalar *, dScalar *,
                int *) override {
    // No rows are ever counted, so no stepper asks for them.
    dDebug(0, "this should never get called");  // SHOULD NOT OCCUR
  }
  void MaxRows(uint8_t &count) override { count = 0; }
  dJointKind Kind() const override { return dJointKindNull; }
  size_t ObjectSize() const override { return sizeof(*this); }
};

}  // namespace

extern "C" ZEL_API dJointID dJointCreateNull(dWorldID w, dJointGroupID group) {
  return zel::jointCreate<dxJointNull>(w, group);
}
