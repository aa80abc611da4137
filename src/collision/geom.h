// miniZEL internal: the geom base that every shape class and every space
// derives from.
//
// Pose ownership. A placeable geom's `pose` points either at its body's pose
// (shared: the body's pos and rotation, read in place) or at a 64-byte block
// the geom owns. It owns its pose exactly when it has no body or has an
// offset; it always owns its offset block. Owned blocks come from a one-slot
// pool so that create/destroy and attach/detach cycles rarely allocate.
//
//   free             pose -> [own block]
//   attached         pose -> body.pos/body.rotation
//   attached+offset  pose -> [own block] = body pose * offset_pose (lazy, PoseStale)
//
// Lazy updates. Anything that changes what a geom's box depends on calls
// markGeomMoved: the geom (and every enclosing space) gets Moved and
// AABBStale, and each space moves the geom to the front of its member list,
// so that a space refreshes only the front run of moved members.
//
// A shape class derives from dxGeom, sets `type` in its constructor and
// supplies updateBounds (and acceptsOverlap when it can veto overlapping
// boxes; such a class also sets dGeomFlagOverlapTest, without which spaces
// take the base answer, yes, without asking). It is created with zel::geomNew<T>(...) and destroyed through
// dGeomDestroy.
#ifndef MINIZEL_SRC_COLLISION_GEOM_H
#define MINIZEL_SRC_COLLISION_GEOM_H

#include <minizel/collision.h>

#include <utility>

#include "core/common.h"
#include "dynamics/objects.h"

struct dxSpace;

// World position followed by rotation (rows of four): 16 scalars, 64 bytes.
// A body's pos and rotation lie next to each other in the same layout, so a
// geom reads an attached body's pose in place.
struct dPose {
  dVec3 pos;
  dMat3 R;
};
static_assert(sizeof(dPose) == 16 * sizeof(dScalar), "dPose is 16 scalars");

// Bounding box: minx, maxx, miny, maxy, minz, maxz.
typedef dScalar dAABB[6];

// Geom flag bits.
enum : uint32_t {
  dGeomFlagMoved = 0x01,      // moved since the space last refreshed; lies at the front of its list
  dGeomFlagPoseStale = 0x02,  // offset geom: world pose must be recomputed before it is read
  dGeomFlagAABBStale = 0x04,  // cached box must be recomputed before it is read
  dGeomFlagPlaceable = 0x08,  // has a pose; fixed at creation
  dGeomFlagEnabled = 0x10,    // takes part in space pair enumeration
  dGeomFlagZeroSized = 0x20,  // has a zero dimension; spaces skip it
  dGeomFlagOverlapTest = 0x40,  // its acceptsOverlap may refuse: the pair filter asks it
};
// A geom takes part in space enumeration when (flags & this) == dGeomFlagEnabled.
constexpr uint32_t dGeomEligibleMask = dGeomFlagEnabled | dGeomFlagZeroSized;

struct dxGeom : dBase {
  // Base part of every constructor: flags Moved|AABBStale|Enabled, plus
  // Placeable and a pose at the origin when `placeable`; added to `space`
  // (when given) as the last step. If the pose block cannot be had, `pose`
  // stays null and geomNew gives up.
  dxGeom(dxSpace *space, bool placeable);
  // Base part of every destructor, run after the class's own part: leaves the
  // space and the body, returns owned pose blocks.
  virtual ~dxGeom();

  // Class-specific control request; the base sets *size to 0 and answers false.
  virtual bool lowLevelControl(int controlClass, int controlCode, void *data, int *size);
  // Recompute `aabb` from the current pose (refreshed by the caller) and shape.
  virtual void updateBounds() = 0;
  // Finer veto once the boxes of this and `other` overlap; 0 rejects the pair.
  virtual int acceptsOverlap(dxGeom *other, const dScalar *otherAABB);

  bool isPlaceable() const { return (flags & dGeomFlagPlaceable) != 0; }
  bool isSpace() const { return type >= dClassSimpleSpace && type <= dClassQuadTreeSpace; }
  bool isEligible() const { return (flags & dGeomEligibleMask) == dGeomFlagEnabled; }
  // The geom owns its pose block: placeable, and free or offset.
  bool ownsPose() const { return isPlaceable() && (body == nullptr || offset_pose != nullptr); }
  // Unlink from the body's geom list (a geom not found is forgotten).
  void bodyRemove();
  // Push at the head of b's geom list.
  void bodyAdd(dxBody *b);

  // What a space reads of every member it walks and pairs (flags, body,
  // box, masks, next member) comes first, within 64 bytes of the start.
  int type = -1;                  // dGeomClassId; each concrete constructor sets it
  uint32_t flags;                 // dGeomFlag* bits
  dxBody *body = nullptr;         // attached body, or null
  dAABB aabb = {0, 0, 0, 0, 0, 0};  // cached box
  uint32_t category_bits = ~0u;   // what the geom is
  uint32_t collide_bits = ~0u;    // what it may collide with
  dxGeom *space_next = nullptr;   // next member of the parent space
  void *data = nullptr;           // caller's data
  dxGeom *body_next = nullptr;    // next geom on the same body
  dPose *pose = nullptr;          // world pose; null for non-placeable geoms
  dPose *offset_pose = nullptr;   // pose relative to the body, offset geoms only
  dxGeom **space_link = nullptr;  // the slot that points at this geom in the parent's list
  intptr_t space_word_a = 0;      // parent space's bookkeeping (block chain / array index)
  intptr_t space_word_b = 0;      // parent space's bookkeeping (block / second index)
  dxSpace *parent_space = nullptr;  // space holding the geom, or null
};

namespace zel {

// The body's pos and rotation viewed as one pose record.
inline dPose *bodyPose(dxBody *b) { return reinterpret_cast<dPose *>(b->pos); }

// Pose pool: take a 64-byte block (null when memory runs out) / give one back.
dPose *poseTake();
void poseGive(dPose *p);

// Mark g moved: pose-stale for an offset geom, then Moved|AABBStale up the
// chain of spaces, each space moving the geom to the front of its list once
// per refresh cycle.
void markGeomMoved(dxGeom *g);
// Only the geom's own pose and box go stale; its spaces are not told. Body
// integration does this from worker threads, where the spaces' lists may
// not be touched; markGeomMoved follows on the calling thread.
void markGeomStale(dxGeom *g);
// Recompute a stale offset pose from the body pose and the offset.
void refreshPoseSlow(dxGeom *g);
inline void refreshPose(dxGeom *g) {
  if (g->flags & dGeomFlagPoseStale) refreshPoseSlow(g);
}
// Recompute a stale box (refreshing the pose first).
inline void refreshBox(dxGeom *g) {
  if (g->flags & dGeomFlagAABBStale) {
    refreshPose(g);
    g->updateBounds();
    g->flags &= ~dGeomFlagAABBStale;
  }
}

// False when g's space could not find room to index it (it then keeps g
// out of pairing).
bool spaceTracks(const dxGeom *g);

// Create a geom of class T in library memory: null when memory runs out
// (also for the pose block of a placeable geom, and for the room its space
// needs to index it).
template <typename T, typename... Args>
T *geomNew(Args &&...args) {
  void *mem = dAlloc(sizeof(T));
  if (mem == nullptr) return nullptr;
  T *g = new (mem) T(std::forward<Args>(args)...);
  if ((g->isPlaceable() && g->pose == nullptr) || !spaceTracks(g)) {
    delete g;
    return nullptr;
  }
  return g;
}

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_GEOM_H
