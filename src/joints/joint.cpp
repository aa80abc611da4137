// miniZEL: the joint framework (see joint.h).
#include "joints/joint.h"

#include <cstdint>

using namespace zel;

//------------------------------------------------------------------ dxJoint

dxJoint::dxJoint(dxWorld *w) : dObject(w) {
  for (dxJointLink &l : link) {
    l.joint = this;
    l.other = nullptr;
    l.next = nullptr;
  }
  addObjectToList(reinterpret_cast<dObject **>(&w->first_joint));
  w->joint_count++;
}

bool dxJoint::IsActiveForStep() const {
  if ((flags & dxJointFlagDisabled) != 0) return false;
  const dxBody *b0 = link[0].other;
  const dxBody *b1 = link[1].other;
  if ((flags & dxJointFlagTwoBodies) != 0 && (b0 == nullptr || b1 == nullptr)) return false;
  // Only a dynamic body can be moved by the joint's rows.
  if (b0 != nullptr && b0->inv_mass != 0) return true;
  return b1 != nullptr && b1->inv_mass != 0;
}

//------------------------------------------------------------------ internal operations

namespace {

// Unlink the first link of joint j from body b's list.
void removeJointReferencesFromBody(dxJoint *j, dxBody *b) {
  for (dxJointLink **pl = &b->first_joint; *pl != nullptr; pl = &(*pl)->next) {
    if ((*pl)->joint == j) {
      *pl = (*pl)->next;
      return;
    }
  }
}

// Leave the world's list: the world's bookkeeping of a destroyed joint.
void unlinkFromWorld(dxJoint *j) {
  jointDetach(j);
  j->removeObjectFromList();
  j->world->joint_count--;
}

}  // namespace

void *zel::jointAllocate(dxJointGroup *group, size_t bytes) {
  if (group == nullptr) return dAlloc(static_cast<uint32_t>(bytes));
  return group->arena.alloc(bytes);
}

void zel::jointCreated(dxJoint *j, dxJointGroup *group) {
  if (group == nullptr) return;
  j->flags |= dxJointFlagInGroup;
  group->count++;
}

void zel::jointDetach(dxJoint *j) {
  // Forces held between other bodies mean nothing to the next ones.
  j->warm_rows = 0;
  // Slot 0's body lists link 1, slot 1's body lists link 0.
  if (j->link[0].other != nullptr) removeJointReferencesFromBody(j, j->link[0].other);
  if (j->link[1].other != nullptr) removeJointReferencesFromBody(j, j->link[1].other);
  for (dxJointLink &l : j->link) {
    l.other = nullptr;
    l.next = nullptr;
  }
}

void zel::jointDestroyInPlace(dxJoint *j) {
  if (j->world != nullptr) unlinkFromWorld(j);
  j->~dxJoint();
}

void zel::jointDestroyAndFree(dxJoint *j) {
  const size_t size = j->ObjectSize();
  jointDestroyInPlace(j);
  dFree(j, static_cast<uint32_t>(size));
}

void zel::jointCutLoose(dxJoint *j) {
  // The world is going away: its lists die with it, so only the joint's own
  // references are cleared.
  j->world = nullptr;
  j->next = nullptr;
  j->prev_link = nullptr;
  for (dxJointLink &l : j->link) {
    l.other = nullptr;
    l.next = nullptr;
  }
}

//------------------------------------------------------------------ destruction and groups

extern "C" ZEL_API void ZEL_HOSTCALL dJointDestroy(dJointID j) {
  if (j->isInGroup()) return;
  jointDestroyAndFree(j);
}

extern "C" ZEL_API dJointGroupID dJointGroupCreate(void) {
  void *mem = dAlloc(sizeof(dxJointGroup));
  if (mem == nullptr) return nullptr;
  return new (mem) dxJointGroup();
}

namespace {

// Up to this many joints are listed on the stack when a group is emptied, so
// that emptying the usual contact group allocates nothing.
constexpr int kStackListJoints = 1024;

}  // namespace

extern "C" ZEL_API void dJointGroupEmpty(dJointGroupID group) {
  const int count = group->count;
  if (count == 0) return;

  // Joints must go newest first (a joint created later may refer to one
  // created earlier), but the arena reads oldest first: list them, then
  // destroy backwards.
  dxJoint *stack_list[kStackListJoints];
  dxJoint **list = stack_list;
  if (count > kStackListJoints) {
    if (count > group->empty_capacity) {
      // A quarter more than now, so that a slowly growing pile of contacts
      // does not reallocate at every step.
      const int64_t want = static_cast<int64_t>(count) + count / 4;
      const uint64_t bytes = static_cast<uint64_t>(want) * sizeof(dxJoint *);
      void *grown = bytes <= UINT32_MAX ? dAlloc(static_cast<uint32_t>(bytes)) : nullptr;
      if (grown != nullptr) {
        dFree(group->empty_list, static_cast<uint32_t>(group->empty_capacity * sizeof(dxJoint *)));
        group->empty_list = static_cast<dxJoint **>(grown);
        group->empty_capacity = static_cast<int>(want);
      }
    }
    list = count <= group->empty_capacity ? group->empty_list : nullptr;
  }

  if (list != nullptr) {
    int n = 0;
    for (dxJoint *j = static_cast<dxJoint *>(group->arena.rewindRead()); j != nullptr && n < count;
         j = static_cast<dxJoint *>(group->arena.next(j->ObjectSize())))
      list[n++] = j;
    for (int i = n - 1; i >= 0; --i) jointDestroyInPlace(list[i]);
  } else {
    // No memory for the list: destroy in creation order instead, reading each
    // size before its joint is gone.
    dxJoint *j = static_cast<dxJoint *>(group->arena.rewindRead());
    int n = 0;
    while (j != nullptr && n < count) {
      const size_t size = j->ObjectSize();
      jointDestroyInPlace(j);
      ++n;
      j = static_cast<dxJoint *>(group->arena.next(size));
    }
  }

  group->arena.rewind();
  group->count = 0;
}

dxJointGroup::~dxJointGroup() {
  dFree(empty_list, static_cast<uint32_t>(empty_capacity * sizeof(dxJoint *)));
}

extern "C" ZEL_API void dJointGroupDestroy(dJointGroupID group) {
  if (group == nullptr) return;
  dJointGroupEmpty(group);
  delete group;  // the arena's destructor returns its blocks
}

//------------------------------------------------------------------ attachment and state

extern "C" ZEL_API void dJointAttach(dJointID j, dBodyID body1, dBodyID body2) {
  if (j->link[0].other != nullptr || j->link[1].other != nullptr) jointDetach(j);

  // Slot 0 is always filled first; a lone second body is stored reversed.
  if (body1 == nullptr) {
    j->flags |= dxJointFlagReversed;
    j->link[0].other = body2;
    j->link[1].other = nullptr;
  } else {
    j->flags &= ~uint32_t(dxJointFlagReversed);
    j->link[0].other = body1;
    j->link[1].other = body2;
  }

  if (dxBody *b = j->link[0].other) {
    j->link[1].next = b->first_joint;
    b->first_joint = &j->link[1];
  }
  if (dxBody *b = j->link[1].other) {
    j->link[0].next = b->first_joint;
    b->first_joint = &j->link[0];
  }

  if (j->link[0].other != nullptr || j->link[1].other != nullptr) j->RecomputeRelative();
}

extern "C" ZEL_API void ZEL_HOSTCALL dJointEnable(dJointID j) { j->flags &= ~uint32_t(dxJointFlagDisabled); }
extern "C" ZEL_API void ZEL_HOSTCALL dJointDisable(dJointID j) { j->flags |= dxJointFlagDisabled; }
extern "C" ZEL_API int ZEL_HOSTCALL dJointIsEnabled(dJointID j) { return j->isEnabled() ? 1 : 0; }

extern "C" ZEL_API dJointKind ZEL_HOSTCALL dJointGetType(dJointID j) { return j->Kind(); }

extern "C" ZEL_API dBodyID ZEL_HOSTCALL dJointGetBody(dJointID j, int index) {
  if (index != 0 && index != 1) return nullptr;
  const int slot = j->isReversed() ? 1 - index : index;
  return j->link[slot].other;
}

extern "C" ZEL_API int dJointGetNumBodies(dJointID j) {
  if (j->link[0].other == nullptr) return 0;
  return j->link[1].other == nullptr ? 1 : 2;
}

extern "C" ZEL_API void dJointSetData(dJointID j, void *data) { j->data = data; }
extern "C" ZEL_API void *dJointGetData(dJointID j) { return j->data; }

extern "C" ZEL_API void dJointSetFeedback(dJointID j, dJointForces *feedback) {
  j->feedback = feedback;
}
extern "C" ZEL_API dJointForces *dJointGetFeedback(dJointID j) { return j->feedback; }

//------------------------------------------------------------------ connectivity

namespace {

// The walk every connectivity query shares: b1's links whose far end is b2,
// or, without b1, b2's links to the environment.
template <class Visit>
void forEachConnecting(dxBody *b1, dxBody *b2, Visit visit) {
  dxBody *walked = b1 != nullptr ? b1 : b2;
  dxBody *far_end = b1 != nullptr ? b2 : nullptr;
  for (dxJointLink *l = walked->first_joint; l != nullptr; l = l->next)
    if (l->other == far_end && !visit(l->joint)) return;
}

}  // namespace

extern "C" ZEL_API dJointID dConnectingJoint(dBodyID b1, dBodyID b2) {
  dxJoint *found = nullptr;
  forEachConnecting(b1, b2, [&](dxJoint *j) {
    found = j;
    return false;
  });
  return found;
}

extern "C" ZEL_API int dConnectingJointList(dBodyID b1, dBodyID b2, dJointID *out) {
  int n = 0;
  forEachConnecting(b1, b2, [&](dxJoint *j) {
    out[n++] = j;
    return true;
  });
  return n;
}

extern "C" ZEL_API int dAreConnected(dBodyID b1, dBodyID b2) {
  for (const dxJointLink *l = b1->first_joint; l != nullptr; l = l->next)
    if (l->other == b2) return 1;
  return 0;
}

extern "C" ZEL_API int dAreConnectedExcluding(dBodyID b1, dBodyID b2, int joint_kind) {
  for (const dxJointLink *l = b1->first_joint; l != nullptr; l = l->next)
    if (l->other == b2 && l->joint->Kind() != joint_kind) return 1;
  return 0;
}
