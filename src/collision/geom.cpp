// miniZEL: the geom base, the pose pool and the class-independent geom
// functions.
#include "collision/geom.h"

#include <atomic>

#include "collision/space.h"
#include "core/vecops.h"
#include "core/zelinit_slots.h"

using namespace zel;

//------------------------------------ Pose pool ---------------------------------------------------

namespace {
// One spare block. Taking swaps it out with one exchange; giving back puts a
// block in only when the slot is empty, so concurrent takers and givers never
// share or lose a block.
std::atomic<dPose *> g_sparePose{nullptr};

void poseSetIdentity(dPose *p) {
  p->pos[0] = p->pos[1] = p->pos[2] = p->pos[3] = 0;
  dRSetIdentity(p->R);
}
}  // namespace

dPose *zel::poseTake() {
  dPose *p = g_sparePose.exchange(nullptr, std::memory_order_acquire);
  if (p == nullptr) p = static_cast<dPose *>(dAlloc(sizeof(dPose)));
  return p;
}

void zel::poseGive(dPose *p) {
  if (p == nullptr) return;
  dPose *empty = nullptr;
  if (!g_sparePose.compare_exchange_strong(empty, p, std::memory_order_release,
                                           std::memory_order_relaxed))
    dFree(p, sizeof(dPose));
}

void zel::geomFreeSparePose() { dFree(g_sparePose.exchange(nullptr), sizeof(dPose)); }

//------------------------------------ Base geom ---------------------------------------------------

dxGeom::dxGeom(dxSpace *space, bool placeable)
    : flags(dGeomFlagMoved | dGeomFlagAABBStale | dGeomFlagEnabled) {
  if (placeable) {
    flags |= dGeomFlagPlaceable;
    pose = poseTake();
    if (pose != nullptr) poseSetIdentity(pose);
  }
  if (space != nullptr) dSpaceAdd(space, this);
}

dxGeom::~dxGeom() {
  if (parent_space != nullptr) dSpaceRemove(parent_space, this);
  if (ownsPose()) poseGive(pose);
  poseGive(offset_pose);
  bodyRemove();
}

bool dxGeom::lowLevelControl(int, int, void *, int *size) {
  *size = 0;
  return false;
}

int dxGeom::acceptsOverlap(dxGeom *, const dScalar *) { return 1; }

void dxGeom::bodyRemove() {
  if (body == nullptr) return;
  noteMemberChanged(this);
  for (dxGeom **link = &body->first_geom; *link != nullptr; link = &(*link)->body_next) {
    if (*link == this) {
      *link = body_next;
      break;
    }
  }
  body = nullptr;
  body_next = nullptr;
}

void dxGeom::bodyAdd(dxBody *b) {
  noteMemberChanged(this);
  body = b;
  body_next = b->first_geom;
  b->first_geom = this;
}

//------------------------------------ Lazy updates ------------------------------------------------

void zel::markGeomMoved(dxGeom *g) {
  if (g->offset_pose != nullptr) g->flags |= dGeomFlagPoseStale;
  // Climb while the geom is not yet at the front of its space: once a geom
  // is marked, its spaces have already been told in this refresh cycle.
  while (g->parent_space != nullptr && (g->flags & dGeomFlagMoved) == 0) {
    g->flags |= dGeomFlagMoved | dGeomFlagAABBStale;
    noteMemberChanged(g);
    g->parent_space->markMoved(g);
    g = g->parent_space;
  }
  // The enclosing boxes still grow stale all the way up.
  for (; g != nullptr; g = g->parent_space) g->flags |= dGeomFlagMoved | dGeomFlagAABBStale;
}

void zel::markGeomStale(dxGeom *g) {
  // (No word to the space: this runs on several threads at once for geoms
  // of one space, and the serial markGeomMoved that follows tells it.)
  if (g->offset_pose != nullptr) g->flags |= dGeomFlagPoseStale;
  g->flags |= dGeomFlagAABBStale;
}

void zel::refreshPoseSlow(dxGeom *g) {
  // position = body pos + Rb * offset pos, rotation = Rb * offset rotation
  const dPose *b = bodyPose(g->body);
  mul0_331(g->pose->pos, b->R, g->offset_pose->pos);
  addTo3(g->pose->pos, b->pos);
  mul0_333(g->pose->R, b->R, g->offset_pose->R);
  g->flags &= ~dGeomFlagPoseStale;
}

namespace {

// Give an attached placeable geom an offset (identity at first) unless it has
// one. False when it cannot have one: no pose, no body or no memory.
bool ensureOffset(dxGeom *g) {
  if (g->offset_pose != nullptr) return true;
  if (!g->isPlaceable() || g->body == nullptr) return false;
  dPose *own = poseTake();
  dPose *offset = poseTake();
  if (own == nullptr || offset == nullptr) {
    poseGive(own);
    poseGive(offset);
    return false;
  }
  poseSetIdentity(offset);
  g->pose = own;  // filled by the next refreshPose
  g->offset_pose = offset;
  g->flags |= dGeomFlagPoseStale;
  return true;
}

// Geom-frame point and vector transforms share the non-placeable rule.
bool poseForReading(dxGeom *g) {
  if (!g->isPlaceable()) return false;
  refreshPose(g);
  return true;
}

const dVec3 kZeroVector = {0, 0, 0, 0};
const dMat3 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Rotation-setting path shared by dGeomSetRotation and dGeomSetQuaternion for
// an offset geom: move the body so that the geom gets R and keeps its world
// position.
void setOffsetGeomRotation(dxGeom *g, const dScalar *R) {
  refreshPose(g);
  dVec3 world;
  copy3(world, g->pose->pos);
  dMat3 Rb;
  mul2_333(Rb, R, g->offset_pose->R);  // R * offset^T
  dVec3 t;
  mul0_331(t, Rb, g->offset_pose->pos);
  dBodySetRotation(g->body, Rb);
  dBodySetPosition(g->body, world[0] - t[0], world[1] - t[1], world[2] - t[2]);
}

// Offset rotation from a world rotation R, keeping the geom's world position.
void setOffsetWorldRotation(dxGeom *g, const dScalar *R) {
  if (!ensureOffset(g)) return;
  refreshPose(g);
  const dPose *b = bodyPose(g->body);
  dVec3 d;
  sub3(d, g->pose->pos, b->pos);
  mul1_333(g->offset_pose->R, b->R, R);
  mul1_331(g->offset_pose->pos, b->R, d);
  markGeomMoved(g);
}

}  // namespace

//------------------------------------ Interface ---------------------------------------------------

extern "C" {

ZEL_API void dGeomDestroy(dGeomID g) {
  if (g == nullptr) return;
  delete g;  // class part, then the base part; dFree with the class's size
}

ZEL_API void ZEL_HOSTCALL dGeomSetData(dGeomID g, void *data) { g->data = data; }
ZEL_API void *dGeomGetData(dGeomID g) { return g->data; }
ZEL_API dBodyID dGeomGetBody(dGeomID g) { return g->body; }

ZEL_API void dGeomSetBody(dGeomID g, dBodyID b) {
  // A geom without a pose only follows the body's membership (the same-body
  // rule of the filters); it never gets or loses a pose.
  const bool placeable = g->isPlaceable();
  if (b != nullptr) {
    if (g->body == nullptr) {
      if (placeable) poseGive(g->pose);  // free geoms own their pose
    }
    if (b != g->body) {
      if (g->offset_pose != nullptr) {
        poseGive(g->offset_pose);
        poseGive(g->pose);  // owned because of the offset
        g->offset_pose = nullptr;
        g->flags &= ~dGeomFlagPoseStale;
      }
      if (placeable) g->pose = bodyPose(b);
      g->bodyRemove();
      g->bodyAdd(b);
    }
    markGeomMoved(g);
    return;
  }

  if (g->body == nullptr) return;
  if (g->offset_pose != nullptr) {
    // The owned pose block keeps the last world pose.
    refreshPose(g);
    poseGive(g->offset_pose);
    g->offset_pose = nullptr;
  } else if (placeable) {
    dPose *own = poseTake();
    // Without a block of its own the geom would point into a body that may
    // be about to go away; there is no way to continue safely.
    if (own == nullptr) dDebug(0, "out of memory detaching a geom from its body");
    const dPose *from = bodyPose(g->body);
    copy4(own->pos, from->pos);
    copyMat3(own->R, from->R);
    g->pose = own;
  }
  g->bodyRemove();  // the world pose is unchanged: not marked moved
}

ZEL_API void dGeomSetPosition(dGeomID g, dScalar x, dScalar y, dScalar z) {
  if (!g->isPlaceable()) return;
  if (g->offset_pose != nullptr) {
    // Move the body so that the geom lands at (x, y, z).
    dVec3 t;
    mul0_331(t, bodyPose(g->body)->R, g->offset_pose->pos);
    dBodySetPosition(g->body, x - t[0], y - t[1], z - t[2]);
  } else if (g->body != nullptr) {
    dBodySetPosition(g->body, x, y, z);
  } else {
    set3(g->pose->pos, x, y, z);
    markGeomMoved(g);
  }
}

ZEL_API void dGeomSetRotation(dGeomID g, const dMat3 R) {
  if (!g->isPlaceable()) return;
  if (g->offset_pose != nullptr) {
    setOffsetGeomRotation(g, R);
  } else if (g->body != nullptr) {
    dBodySetRotation(g->body, R);
  } else {
    copyMat3(g->pose->R, R);
    markGeomMoved(g);
  }
}

ZEL_API void dGeomSetQuaternion(dGeomID g, const dQuat q) {
  if (!g->isPlaceable()) return;
  if (g->offset_pose != nullptr) {
    dMat3 R;
    dRfromQ(R, q);
    setOffsetGeomRotation(g, R);
  } else if (g->body != nullptr) {
    dBodySetQuaternion(g->body, q);
  } else {
    dRfromQ(g->pose->R, q);
    markGeomMoved(g);
  }
}

ZEL_API const dScalar *dGeomGetPosition(dGeomID g) {
  if (!g->isPlaceable()) return kZeroVector;
  refreshPose(g);
  return g->pose->pos;
}

ZEL_API void dGeomCopyPosition(dGeomID g, dVec3 pos) { copy3(pos, dGeomGetPosition(g)); }

ZEL_API const dScalar *dGeomGetRotation(dGeomID g) {
  if (!g->isPlaceable()) return kIdentity;
  refreshPose(g);
  return g->pose->R;
}

ZEL_API void dGeomCopyRotation(dGeomID g, dMat3 R) {
  const dScalar *from = dGeomGetRotation(g);
  for (int i = 0; i < 3; ++i) copy3(R + 4 * i, from + 4 * i);
}

ZEL_API void dGeomGetQuaternion(dGeomID g, dQuat q) {
  if (g->body != nullptr && g->offset_pose == nullptr && g->isPlaceable()) {
    copy4(q, g->body->q);
    return;
  }
  dQfromR(q, dGeomGetRotation(g));
}

ZEL_API void dGeomGetAABB(dGeomID g, dScalar aabb[6]) {
  refreshBox(g);
  for (int i = 0; i < 6; ++i) aabb[i] = g->aabb[i];
}

ZEL_API int dGeomIsSpace(dGeomID g) { return g->isSpace() ? 1 : 0; }
ZEL_API dSpaceID dGeomGetSpace(dGeomID g) { return g->parent_space; }
ZEL_API int ZEL_HOSTCALL dGeomGetClass(dGeomID g) { return g->type; }

ZEL_API void dGeomSetCategoryBits(dGeomID g, unsigned int bits) {
  noteMemberChanged(g);
  g->category_bits = bits;
}
ZEL_API void dGeomSetCollideBits(dGeomID g, unsigned int bits) {
  noteMemberChanged(g);
  g->collide_bits = bits;
}
ZEL_API unsigned int dGeomGetCategoryBits(dGeomID g) { return g->category_bits; }
ZEL_API unsigned int dGeomGetCollideBits(dGeomID g) { return g->collide_bits; }

ZEL_API void ZEL_HOSTCALL dGeomEnable(dGeomID g) {
  noteMemberChanged(g);
  g->flags |= dGeomFlagEnabled;
}
ZEL_API void ZEL_HOSTCALL dGeomDisable(dGeomID g) {
  noteMemberChanged(g);
  g->flags &= ~dGeomFlagEnabled;
}
ZEL_API int ZEL_HOSTCALL dGeomIsEnabled(dGeomID g) { return (g->flags & dGeomFlagEnabled) ? 1 : 0; }

ZEL_API int dGeomLowLevelControl(dGeomID g, int controlClass, int controlCode, void *data,
                                 int *size) {
  if (size == nullptr) return 0;
  return g->lowLevelControl(controlClass, controlCode, data, size) ? 1 : 0;
}

ZEL_API void dGeomGetRelPointPos(dGeomID g, dScalar px, dScalar py, dScalar pz, dVec3 result) {
  const dVec3 p = {px, py, pz, 0};
  if (!poseForReading(g)) {
    copy3(result, p);
    return;
  }
  mul0_331(result, g->pose->R, p);
  addTo3(result, g->pose->pos);
}

ZEL_API void dGeomGetPosRelPoint(dGeomID g, dScalar px, dScalar py, dScalar pz, dVec3 result) {
  const dVec3 p = {px, py, pz, 0};
  if (!poseForReading(g)) {
    copy3(result, p);
    return;
  }
  dVec3 d;
  sub3(d, p, g->pose->pos);
  mul1_331(result, g->pose->R, d);
}

ZEL_API void dGeomVectorToWorld(dGeomID g, dScalar px, dScalar py, dScalar pz, dVec3 result) {
  const dVec3 v = {px, py, pz, 0};
  if (!poseForReading(g)) {
    copy3(result, v);
    return;
  }
  mul0_331(result, g->pose->R, v);
}

ZEL_API void dGeomVectorFromWorld(dGeomID g, dScalar px, dScalar py, dScalar pz, dVec3 result) {
  const dVec3 v = {px, py, pz, 0};
  if (!poseForReading(g)) {
    copy3(result, v);
    return;
  }
  mul1_331(result, g->pose->R, v);
}

//------------------------------------ Offsets ----------------------------------------------------

ZEL_API void ZEL_HOSTCALL dGeomSetOffsetPosition(dGeomID g, dScalar x, dScalar y, dScalar z) {
  if (!ensureOffset(g)) return;
  set3(g->offset_pose->pos, x, y, z);
  markGeomMoved(g);
}

ZEL_API void dGeomSetOffsetRotation(dGeomID g, const dMat3 R) {
  if (!ensureOffset(g)) return;
  copyMat3(g->offset_pose->R, R);
  markGeomMoved(g);
}

ZEL_API void dGeomSetOffsetQuaternion(dGeomID g, const dQuat q) {
  if (!ensureOffset(g)) return;
  dRfromQ(g->offset_pose->R, q);
  markGeomMoved(g);
}

ZEL_API void dGeomSetOffsetWorldPosition(dGeomID g, dScalar x, dScalar y, dScalar z) {
  if (!ensureOffset(g)) return;
  const dPose *b = bodyPose(g->body);
  const dVec3 d = {x - b->pos[0], y - b->pos[1], z - b->pos[2], 0};
  mul1_331(g->offset_pose->pos, b->R, d);
  markGeomMoved(g);
}

ZEL_API void dGeomSetOffsetWorldRotation(dGeomID g, const dMat3 R) { setOffsetWorldRotation(g, R); }

ZEL_API void dGeomSetOffsetWorldQuaternion(dGeomID g, const dQuat q) {
  dMat3 R;
  dRfromQ(R, q);
  setOffsetWorldRotation(g, R);
}

ZEL_API void dGeomClearOffset(dGeomID g) {
  if (g->offset_pose == nullptr) return;
  poseGive(g->offset_pose);
  poseGive(g->pose);
  g->offset_pose = nullptr;
  g->flags &= ~dGeomFlagPoseStale;
  g->pose = bodyPose(g->body);
  markGeomMoved(g);
}

ZEL_API int dGeomIsOffset(dGeomID g) { return g->offset_pose != nullptr ? 1 : 0; }

ZEL_API const dScalar *dGeomGetOffsetPosition(dGeomID g) {
  return g->offset_pose != nullptr ? g->offset_pose->pos : kZeroVector;
}

ZEL_API void dGeomCopyOffsetPosition(dGeomID g, dVec3 pos) { copy3(pos, dGeomGetOffsetPosition(g)); }

ZEL_API const dScalar *dGeomGetOffsetRotation(dGeomID g) {
  return g->offset_pose != nullptr ? g->offset_pose->R : kIdentity;
}

ZEL_API void dGeomCopyOffsetRotation(dGeomID g, dMat3 R) {
  const dScalar *from = dGeomGetOffsetRotation(g);
  for (int i = 0; i < 3; ++i) copy3(R + 4 * i, from + 4 * i);
}

ZEL_API void dGeomGetOffsetQuaternion(dGeomID g, dQuat result) {
  if (g->offset_pose == nullptr) {
    dQSetIdentity(result);
    return;
  }
  dQfromR(result, g->offset_pose->R);
}

}  // extern "C"
