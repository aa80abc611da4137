// miniZEL internal: spaces, the geoms that hold geoms.
//
// A space keeps its members in an intrusive list threaded through the
// members' space_next / space_link fields, newest (or most recently moved)
// first. Marking a member moved moves it to the front, and refreshing clears
// the moved flags from the front backwards, so the list always reads
//
//   first -> [moved] -> [moved] -> [clean] -> [clean] -> null
//
// and a refresh stops at the first clean member.
//
// A space class supplies refreshBounds, collideAll and collideWith; the list
// operations (addGeom, removeGeom, markMoved, geomAt) may be extended by
// classes that keep their own index of the members, calling the base
// versions. Every space reports pairs through filterPair.
#ifndef MINIZEL_SRC_COLLISION_SPACE_H
#define MINIZEL_SRC_COLLISION_SPACE_H

#include "collision/geom.h"
#include "core/array.h"

struct dxSpace : dxGeom {
  explicit dxSpace(dxSpace *parent);
  // Destroys the members when cleanup is set, else releases them unharmed.
  ~dxSpace() override;

  // Union of the member boxes (all zeros when empty), refreshing each.
  void updateBounds() override;

  // The i-th member, with a cache that makes i = 0, 1, 2, ... constant time.
  virtual dxGeom *geomAt(int i);
  // Insert g at the front; g's flags are left as they are.
  virtual void addGeom(dxGeom *g);
  // Unlink g and forget it.
  virtual void removeGeom(dxGeom *g);
  // Move g to the front (called by markGeomMoved).
  virtual void markMoved(dxGeom *g);
  // False for a member the space could not index for want of memory; such a
  // member takes no part in pairing until a later move finds room.
  virtual bool tracks(const dxGeom *g) const { return true; }
  // Refresh the boxes of the moved members.
  virtual void refreshBounds() = 0;
  // Every candidate pair among the members.
  virtual void collideAll(void *data, dNearCallbackFn *callback) = 0;
  // Every candidate pair (member, g) of an outside geom g.
  virtual void collideWith(void *data, dxGeom *g, dNearCallbackFn *callback) = 0;

  int count = 0;               // number of members
  dxGeom *first = nullptr;     // head of the member list
  int cleanup = 1;             // 1: destroying the space destroys the members
  int sublevel = 0;            // nesting level for dSpaceCollide2
  int tls_kind = 0;            // mesh colliders' working-storage kind
  int cached_index = 0;        // geomAt cache: index ...
  dxGeom *cached_geom = nullptr;  // ... and the member there, null when invalid
  int lock_count = 0;          // raised while refreshing or enumerating
  // Raised whenever a member's box, body, masks or being enabled may have
  // changed (see noteMemberChanged): an enumeration that copied them at its
  // start knows its copies still hold while this is what it was then.
  uint32_t filter_epoch = 0;

 protected:
  // Shared pieces of the list-based spaces.
  // Refresh the front run of moved members (sub-spaces first) and clear
  // their moved flags.
  void refreshMovedMembers();
  // collideWith over the list: every eligible member against g.
  void collideWithMembers(void *data, dxGeom *g, dNearCallbackFn *callback);
};

// Every pair in one list, quadratic; the reference for the others.
struct dxSimpleSpace : dxSpace {
  explicit dxSimpleSpace(dxSpace *parent);
  void refreshBounds() override;
  void collideAll(void *data, dNearCallbackFn *callback) override;
  void collideWith(void *data, dxGeom *g, dNearCallbackFn *callback) override;

  // What the pair filter reads of an eligible member, copied in list order
  // for the quadratic walk (valid while filter_epoch is unchanged).
  struct Member {
    dAABB b;
    uint32_t category, collide;
    dxBody *body;
    dxGeom *geom;
  };
  dArray<Member> pass_members;  // kept from pass to pass: it only grows
};

// Hierarchy of uniform grids of cell side 2^level (see space_hash.cpp).
struct dxHashSpace : dxSpace {
  explicit dxHashSpace(dxSpace *parent);
  void refreshBounds() override;
  void collideAll(void *data, dNearCallbackFn *callback) override;
  void collideWith(void *data, dxGeom *g, dNearCallbackFn *callback) override;
  // collideAll's work once the bounds are fresh. When a table cannot grow,
  // the pass ends before its first report.
  void collidePass(void *data, dNearCallbackFn *callback);

  int global_minlevel = -3;  // boxes smaller than 2^minlevel share the finest grid
  int global_maxlevel = 10;  // boxes of a higher level are big boxes, tested against all

  // The records of the grid search (see space_hash.cpp).
  struct BoxEntry {
    int level;
    int cell[6];     // cell bounds at `level`: x min, x max, y min, y max, z min, z max
    uint32_t index;  // position among the box entries in list order
  };
  struct CellNode {
    int x, y, z;
    uint32_t word;  // slot << 4 | visitor << 3 | on-minimum bits
  };
  // What the search reads of an entry it meets, in 32 bytes (also the
  // entries as first found in list order, one line each to reorder).
  struct Box {
    dAABB b;
    int level;
    uint32_t index;  // position among the box entries in list order
  };
  // What the pair filter reads of an entry's geom, copied as the entries are
  // found (valid while the space's filter_epoch is unchanged).
  struct FilterCopy {
    dxGeom *geom;
    dxBody *body;
    uint32_t category, collide;
    uint32_t test;  // dGeomFlagOverlapTest: the geom asks its own question
    uint32_t pad;
  };

  // The pass's tables. They outlive the pass, so that passes over a scene
  // of about the same size allocate nothing; they only grow.
  dArray<FilterCopy> pass_filter;     // grid entries' filter fields in list order
  dArray<dxGeom *> pass_big;          // big boxes in list order
  dArray<Box> pass_placed;            // entries' boxes and levels in list order
  dArray<uint64_t> pass_keys[2];      // (Morton key, list position), and the sort's spare
  dArray<BoxEntry> pass_entries;      // entries in coherent order
  dArray<Box> pass_boxes;             // their boxes, same order
  dArray<uint32_t> pass_bucket_start; // node range of each bucket
  dArray<uint32_t> pass_node_bucket;  // bucket of each node, in the order they are entered
  dArray<CellNode> pass_nodes;        // cell nodes, bucket after bucket
  dArray<uint32_t> pass_climbers;     // entries two or more levels below the top ...
  dArray<uint32_t> pass_climb_bucket; // ... and the bucket of their first cell there
  dArray<uint64_t> pass_met_key;      // pairs found: when the walker meets the other ...
  dArray<uint32_t> pass_met_walker;   // ... and the walker's list position
  dArray<uint64_t> pass_met_sorted;   // the keys by walker, then key
  dArray<uint32_t> pass_met_start;    // where each walker's run ends in pass_met_sorted
};

namespace zel {

// What a space's enumeration reads of g (its box, body, masks or being
// enabled) is about to change, or may have.
inline void noteMemberChanged(dxGeom *g) {
  if (g->parent_space != nullptr) ++g->parent_space->filter_epoch;
}

// The pair filter every space applies, in this order: not on one body;
// category/collide masks meet in either direction; boxes overlap on x, y, z
// (touching counts); g1 then g2 accept the overlap (asked only of geoms
// with dGeomFlagOverlapTest); then callback(g1, g2).
// Reads the cached boxes: callers make sure they are current.
void filterPair(dxGeom *g1, dxGeom *g2, void *data, dNearCallbackFn *callback);

}  // namespace zel

#endif  // MINIZEL_SRC_COLLISION_SPACE_H
