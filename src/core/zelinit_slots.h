// miniZEL internal: the library-wide services that start and stop with the
// library, one pair of calls per subsystem.
//
// dInitZEL2 and dCloseZEL call these in a fixed order. A subsystem that has
// nothing to set up yet keeps its slot here as an inline no-op; once it lands,
// its slot moves to a declaration here and a definition in its own unit.
#ifndef MINIZEL_SRC_ZELINIT_SLOTS_H
#define MINIZEL_SRC_ZELINIT_SLOTS_H

namespace zel {

// Default threading pair (threading_default.cpp): the self-threaded
// implementation every world uses until it is given another one.
bool threadingInitDefault();
void threadingFreeDefault();

// Mesh-query kit (collision/trimesh/mesh_query.cpp): takes an abort
// callback, reports success.
typedef void (*MeshKitAbortFn)();
bool meshKitInit(MeshKitAbortFn abort_cb);
void meshKitClose();
// Shared result containers of the mesh colliders.
void meshCollidersReleaseResults();

// Collider table of the geom class pairs (collision/collider.cpp).
void collidersInitTable();
void collidersMarkUninitialised();
// User geom classes (collision/collider.cpp).
void geomForgetUserClasses();
// Cached spare pose block of the geoms (collision/geom.cpp).
void geomFreeSparePose();

}  // namespace zel

#endif  // MINIZEL_SRC_ZELINIT_SLOTS_H
