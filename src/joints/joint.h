// miniZEL internal: the joint base, its body links, joint groups and the
// constraint-row interface every joint kind implements.
//
// A joint has two slots. Each slot's body is reached through the link that
// sits in the *other* body's list, so a body walking its own list sees, for
// every attached joint, the body at the far end:
//
//   slots:  body 1 = link[0].other        body 2 = link[1].other
//   lists:  link[1] is in body 1's list   link[0] is in body 2's list
//
// A joint attached with no first body is stored reversed, (body2, null), so
// that slot 0 is always filled when any slot is; the `reversed` flag lets the
// accessors give the caller's order back and lets each kind negate its
// measured angles and rates.
//
// The steppers talk to joints through three operations:
//   MaxRows   an upper bound without computation, to size working memory;
//   CountRows the rows this step (may update state FillRows reads);
//   FillRows  writes those rows into rows that the stepper has preset to
//             J = 0, rhs = 0, cfm = world CFM, lo = -inf, hi = +inf, findex = -1.
#ifndef MINIZEL_SRC_JOINTS_JOINT_H
#define MINIZEL_SRC_JOINTS_JOINT_H

#include <minizel/joint.h>

#include "core/common.h"
#include "dynamics/objects.h"
#include "core/obstack.h"

struct dxJoint;

// One body side of a joint, embedded in the joint.
struct dxJointLink {
  dxJoint *joint;     // the joint that embeds this link
  dxBody *other;      // the body at the far end, or null
  dxJointLink *next;  // next link in the same body's list
};

// Joint flag bits.
enum : uint32_t {
  dxJointFlagInGroup = 1,    // lives in a joint group's arena
  dxJointFlagReversed = 2,   // attached as (null, b): slots hold (b, null)
  dxJointFlagTwoBodies = 4,  // the kind needs both bodies to act
  dxJointFlagDisabled = 8,   // set by dJointDisable
};

// Rows a joint adds this step. Unbounded rows keep lo = -inf, hi = +inf and no
// friction index; in every kind but the contact joint they come first.
struct dJointRowCount {
  uint8_t row_count;
  uint8_t unbounded_count;
};

struct dxJoint : dObject {
  explicit dxJoint(dxWorld *w);
  ~dxJoint() override {}

  uint32_t flags = 0;
  dxJointLink link[2];           // link[i].other is the body in slot i
  dJointForces *feedback = nullptr;  // caller-owned, filled after each step
  // The iterative stepper's warm start: the row forces this joint ended its
  // last step with, which the next step starts from while it has as many
  // rows again (see dWorldSetQuickStepWarmStart). Joints of more rows than
  // kept here start from zero.
  static constexpr unsigned kWarmRows = 6;
  uint8_t warm_rows = 0;  // rows kept; 0: nothing to start from
  dScalar warm_lambda[kWarmRows];

  // Rows this step (exact); may update state that FillRows reads.
  virtual void CountRows(dJointRowCount &info) = 0;
  // Writes the counted rows.
  //   step_rate       1 / step size
  //   world_erp       the world's ERP
  //   j_skip          dScalar stride between rows of j1 and of j2
  //   j1, j2          Jacobian rows of body 1 / body 2: 3 linear then 3 angular
  //                   values; j2 is written only with a body in slot 1
  //   pair_skip       dScalar stride between rows of rhs_cfm and of lo_hi
  //   rhs_cfm         per row: [0] right-hand side (a velocity), [1] cfm
  //   lo_hi           per row: [0] lower bound, [1] upper bound
  //   friction_index  per row: -1, or the joint-local row whose solution
  //                   scales this row's bounds
  virtual void FillRows(dScalar step_rate, dScalar world_erp, int j_skip, dScalar *j1,
                        dScalar *j2, int pair_skip, dScalar *rhs_cfm, dScalar *lo_hi,
                        int *friction_index) = 0;
  // Upper bound of CountRows that needs no computation.
  virtual void MaxRows(uint8_t &count) = 0;
  virtual dJointKind Kind() const = 0;
  // Byte size of the kind's object: frees the joint and steps through a
  // group's arena.
  virtual size_t ObjectSize() const = 0;
  // Re-express stored anchors, axes and reference rotations relative to the
  // bodies now attached, keeping their world-frame values.
  virtual void RecomputeRelative() {}

  // Whether the joint takes part in islands and rows: enabled, complete when
  // the kind needs two bodies, and touching at least one dynamic body.
  bool IsActiveForStep() const;

  dxBody *body1() const { return link[0].other; }
  dxBody *body2() const { return link[1].other; }
  bool isReversed() const { return (flags & dxJointFlagReversed) != 0; }
  bool isInGroup() const { return (flags & dxJointFlagInGroup) != 0; }
  bool isEnabled() const { return (flags & dxJointFlagDisabled) == 0; }
};

// A joint group: joints carved from one block stack, all destroyed together.
struct dxJointGroup : dBase {
  int count = 0;     // joints created since the group was last emptied
  dObStack arena;    // 16384-byte blocks, kept when emptied
  // The list an emptying of more joints than fit on the stack destroys them
  // from, kept from one emptying to the next: a group refilled with as many
  // contacts every step then empties without allocating.
  dxJoint **empty_list = nullptr;
  int empty_capacity = 0;  // joints the list has room for

  dxJointGroup() = default;
  ~dxJointGroup();
  dxJointGroup(const dxJointGroup &) = delete;
  dxJointGroup &operator=(const dxJointGroup &) = delete;
};

namespace zel {

// Raw memory for a joint of `bytes`: from the group's arena, or dAlloc when
// group is null. Null when memory runs out.
void *jointAllocate(dxJointGroup *group, size_t bytes);
// Bookkeeping after construction in memory from jointAllocate.
void jointCreated(dxJoint *j, dxJointGroup *group);

// Create a joint of kind T (constructed from the world) in the world and
// optionally a group. Null when memory runs out. T's ObjectSize() must return
// sizeof(T).
template <class T>
T *jointCreate(dxWorld *w, dxJointGroup *group) {
  void *mem = jointAllocate(group, sizeof(T));
  if (mem == nullptr) return nullptr;
  T *j = new (mem) T(w);
  jointCreated(j, group);
  return j;
}

// Remove j from its bodies' lists and clear both slots.
void jointDetach(dxJoint *j);
// Detach, leave the world's list and drop the world's count (when j still has
// a world), then run the destructor; the memory is not released.
void jointDestroyInPlace(dxJoint *j);
// Destroy a joint outside any group and return its memory.
void jointDestroyAndFree(dxJoint *j);
// World destruction: a grouped joint loses its world and bodies but lives on
// in its group.
void jointCutLoose(dxJoint *j);

}  // namespace zel

#endif  // MINIZEL_SRC_JOINTS_JOINT_H
