// miniZEL: the multi-resolution hash space.
//
// Every eligible member gets a level e: its largest box extent s written as
// m * 2^e with m in [0.5, 1), so that every extent is below 2^e and the box
// covers at most two cells per axis of the grid whose cells have side 2^e:
//
//   level e grid:  |  cell  |  cell  |     box of extent < 2^e spans <= 2 cells
//                       [=====]
//
// Each box is entered in the cells it covers at its own level. To meet
// another box, a box walks its cells up through the levels above its own
// (halving its cell bounds at each step) and looks at the entries of exactly
// that level in each cell: two boxes thus meet at the level of the larger one,
// once per shared cell. A pair is reported at its first meeting only: by the
// walker that comes first (the lower index when both have one level, else the
// one of the lower level, the only one that walks up to the other), in the
// first cell of that walker's x, y, z loops that both share, which is the
// cell at the larger of the two minimum bounds on each axis:
//
//   walker  [x0 ....... x1]
//   other         [o0 ........ o1]       first shared x cell = max(x0, o0)
//
// That keeps the order of reports without a table of the pairs seen (which,
// as n^2 bits, would outgrow the memory long before the grid does).
//
// Boxes above the top level, or with an infinite bound (planes), are big boxes
// and are tested against every entry and every other big box.
//
// The tables live for one call and come from the general heap.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "collision/space.h"

using namespace zel;

namespace {

struct BoxEntry {
  int level;
  int cell[6];  // cell bounds at `level`: x min, x max, y min, y max, z min, z max
  dxGeom *geom;
  dAABB box;    // the geom's box, at hand without a visit to the geom
};

// The box test of filterPair, on the copies: a pair failing it would be
// dropped by the filter all the same.
inline bool boxesOverlap(const dScalar *a, const dScalar *b) {
  return !(b[1] < a[0] || b[0] > a[1] || b[3] < a[2] || b[2] > a[3] || b[5] < a[4] ||
           b[4] > a[5]);
}

// One cell occupied by one entry. The nodes of a bucket lie together, newest
// first, and are read one after another, so each carries what the walker
// needs to decide on the pair without a visit to the other entry.
struct CellNode {
  int x, y, z;
  int entry;
  int level;
  uint32_t at_min;  // bit k: the cell is on the entry's minimum bound of axis k
  dxGeom *geom;
  dAABB box;
};

// Bucket counts: the first of these at least 8 per entry.
const uint32_t kTableSizes[] = {
    1,         2,         3,         7,         13,        31,        61,        127,
    251,       509,       1021,      2039,      4093,      8191,      16381,     32749,
    65521,     131071,    262139,    524287,    1048573,   2097143,   4194301,   8388593,
    16777213,  33554393,  67108859,  134217689, 268435399, 536870909, 1073741789};

uint32_t tableSize(size_t n) {
  for (uint32_t t : kTableSizes)
    if (t >= 8 * n) return t;
  return kTableSizes[sizeof(kTableSizes) / sizeof(kTableSizes[0]) - 1];
}

// Bucket of cell (x, y, z) at `level`: the bucket of the cell's (x, y) column
// at z = 0 advanced by z, so that a box's z run fills consecutive buckets.
// The coordinates are mixed multiplicatively: a uniform scene spreads over
// all buckets instead of crowding into the few that a small linear
// combination of cell numbers reaches.
inline uint32_t bucketOf(int level, int x, int y, int z, uint32_t T) {
  uint64_t h = static_cast<uint32_t>(level) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint32_t>(x) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<uint32_t>(y) * 0x165667B19E3779F9ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  // z mod T taken as a true residue, so that z - 1 lands one bucket before z
  // also across zero.
  int64_t zr = static_cast<int64_t>(z) % static_cast<int64_t>(T);
  if (zr < 0) zr += T;
  return static_cast<uint32_t>((h % T + static_cast<uint64_t>(zr)) % T);
}

// Level of a finite box: e of the largest extent s = m * 2^e.
int boxLevel(const dScalar *b) {
  dScalar s = b[1] - b[0];
  if (b[3] - b[2] > s) s = b[3] - b[2];
  if (b[5] - b[4] > s) s = b[5] - b[4];
  int e = 0;
  std::frexp(s, &e);  // e = 0 for s = 0
  return e;
}

// Cell bounds of a box at `level`; false when a bound does not fit an int
// (such a box is handled as a big box, which finds the same pairs).
bool cellBounds(const dScalar *b, int level, int cell[6]) {
  const dScalar scale = std::ldexp(dScalar(1), -level);
  for (int k = 0; k < 6; ++k) {
    const dScalar c = std::floor(b[k] * scale);
    if (!(c >= -2147483648.0f && c < 2147483648.0f)) return false;
    cell[k] = static_cast<int>(c);
  }
  return true;
}

}  // namespace

dxHashSpace::dxHashSpace(dxSpace *parent) : dxSpace(parent) { type = dClassHashSpace; }

void dxHashSpace::refreshBounds() { refreshMovedMembers(); }

void dxHashSpace::collideWith(void *data, dxGeom *g, dNearCallbackFn *callback) {
  collideWithMembers(data, g, callback);
}

void dxHashSpace::collideAll(void *data, dNearCallbackFn *callback) {
  if (count < 2) return;
  ++lock_count;
  refreshBounds();

  // Levels and cell bounds; big boxes apart. Every table is made before the
  // first pair is reported: when the heap refuses one, the pass reports no
  // pairs, and no exception leaves the library.
  std::vector<BoxEntry> entries;
  std::vector<dxGeom *> big;
  int64_t maxlevel = static_cast<int64_t>(global_minlevel) - 1;
  size_t n = 0;
  uint32_t T = 0;
  std::vector<uint32_t> bucketStart;
  std::unique_ptr<CellNode[]> nodes;
  try {
    entries.reserve(static_cast<size_t>(count));
    for (dxGeom *g = first; g != nullptr; g = g->space_next) {
      if (!g->isEligible()) continue;
      const dScalar *b = g->aabb;
      const bool infinite = !(b[0] > -dInfinity) || !(b[1] < dInfinity) || !(b[2] > -dInfinity) ||
                            !(b[3] < dInfinity) || !(b[4] > -dInfinity) || !(b[5] < dInfinity);
      int level = infinite ? std::numeric_limits<int>::max() : boxLevel(b);
      if (level < global_minlevel) level = global_minlevel;
      BoxEntry e;
      if (level > global_maxlevel || !cellBounds(b, level, e.cell)) {
        big.push_back(g);
        continue;
      }
      e.level = level;
      e.geom = g;
      std::memcpy(e.box, b, sizeof(e.box));
      entries.push_back(e);
      if (level > maxlevel) maxlevel = level;
    }
    n = entries.size();

    // Enter every entry in the cells it covers at its level, laying the
    // buckets out one after another: count the nodes of each bucket, turn the
    // counts into bucket ends, then place each node one before its bucket's
    // current start. The bucket bounds end up as starts, and each bucket holds
    // its newest node first.
    T = tableSize(n);
    bucketStart.assign(static_cast<size_t>(T) + 1, 0);
    auto forEachOwnCell = [&](const BoxEntry &e, auto &&fn) {
      for (int x = e.cell[0]; x <= e.cell[1]; ++x) {
        for (int y = e.cell[2]; y <= e.cell[3]; ++y) {
          uint32_t bucket = bucketOf(e.level, x, y, e.cell[4], T);
          for (int z = e.cell[4]; z <= e.cell[5]; ++z) {
            fn(bucket, x, y, z);
            if (++bucket == T) bucket = 0;
          }
        }
      }
    };
    for (size_t i = 0; i < n; ++i)
      forEachOwnCell(entries[i], [&](uint32_t b, int, int, int) { ++bucketStart[b]; });
    for (uint32_t b = 1; b <= T; ++b) bucketStart[b] += bucketStart[b - 1];
    const size_t nodeCount = bucketStart[T];
    nodes.reset(new CellNode[nodeCount > 0 ? nodeCount : 1]);
    for (size_t i = 0; i < n; ++i) {
      const BoxEntry &e = entries[i];
      forEachOwnCell(e, [&](uint32_t b, int x, int y, int z) {
        CellNode &node = nodes[--bucketStart[b]];
        node.x = x;
        node.y = y;
        node.z = z;
        node.entry = static_cast<int>(i);
        node.level = e.level;
        node.at_min =
            (x == e.cell[0] ? 1u : 0u) | (y == e.cell[2] ? 2u : 0u) | (z == e.cell[4] ? 4u : 0u);
        node.geom = e.geom;
        std::memcpy(node.box, e.box, sizeof(node.box));
      });
    }
  } catch (const std::bad_alloc &) {
    --lock_count;
    return;
  }

  // An entry's walk: its cells at its own level and, with the bounds halved
  // at each step, at every level above up to the top one; fn gets the
  // bucket, the level, the cell and the bounds at that level.
  auto walk = [&](const BoxEntry &e, auto &&fn) {
    int c[6];
    std::memcpy(c, e.cell, sizeof(c));
    for (int64_t lv = e.level; lv <= maxlevel; ++lv) {  // wide: maxlevel may be INT_MAX
      const int level = static_cast<int>(lv);
      for (int x = c[0]; x <= c[1]; ++x) {
        for (int y = c[2]; y <= c[3]; ++y) {
          uint32_t bucket = bucketOf(level, x, y, c[4], T);
          for (int z = c[4]; z <= c[5]; ++z) {
            fn(bucket, level, x, y, z, c);
            if (++bucket == T) bucket = 0;
          }
        }
      }
      for (int k = 0; k < 6; ++k) c[k] >>= 1;  // floor division by 2
    }
  };

  // The walks jump between random buckets: ask for the next walkers'
  // buckets ahead, the bucket bounds two walkers ahead and the nodes of the
  // next one (whose bounds are in cache by then).
  auto prefetchBounds = [&](size_t i) {
    if (i < n)
      walk(entries[i], [&](uint32_t b, int, int, int, int, const int *) {
        __builtin_prefetch(&bucketStart[b]);
      });
  };
  auto prefetchNodes = [&](size_t i) {
    if (i < n)
      walk(entries[i], [&](uint32_t b, int, int, int, int, const int *) {
        const CellNode *p = nodes.get() + bucketStart[b];
        __builtin_prefetch(p);
        __builtin_prefetch(reinterpret_cast<const char *>(p) + 64);
      });
  };
  prefetchBounds(0);
  prefetchBounds(1);
  prefetchNodes(0);

  // Each entry walks and meets the entries of exactly the level of the cell.
  for (size_t i = 0; i < n; ++i) {
    prefetchBounds(i + 2);
    prefetchNodes(i + 1);
    const BoxEntry &e = entries[i];
    walk(e, [&](uint32_t bucket, int level, int x, int y, int z, const int *c) {
      const CellNode *node = nodes.get() + bucketStart[bucket];
      const CellNode *end = nodes.get() + bucketStart[bucket + 1];
      for (; node != end; ++node) {
        if (node->level != level || node->x != x || node->y != y || node->z != z) continue;
        const size_t j = static_cast<size_t>(node->entry);
        // Same level: the walker of lower index met the other first.
        if (j == i || (level == e.level && j < i)) continue;
        // A shared cell is the first one when on each axis it is on the
        // larger minimum bound, that is on one of the two.
        if (!(x == c[0] || (node->at_min & 1)) || !(y == c[2] || (node->at_min & 2)) ||
            !(z == c[4] || (node->at_min & 4)))
          continue;  // met before, in an earlier shared cell
        if (boxesOverlap(e.box, node->box)) filterPair(e.geom, node->geom, data, callback);
      }
    });
  }

  // Big boxes against every entry, then against each other.
  for (size_t i = 0; i < n; ++i)
    for (dxGeom *g : big) filterPair(entries[i].geom, g, data, callback);
  for (size_t i = 0; i < big.size(); ++i)
    for (size_t j = i + 1; j < big.size(); ++j) filterPair(big[i], big[j], data, callback);

  --lock_count;
}

//------------------------------------ Interface ---------------------------------------------------

extern "C" {

ZEL_API dSpaceID dHashSpaceCreate(dSpaceID parent) { return geomNew<dxHashSpace>(parent); }

ZEL_API void dHashSpaceSetLevels(dSpaceID space, int minlevel, int maxlevel) {
  dxHashSpace *h = static_cast<dxHashSpace *>(space);
  h->global_minlevel = minlevel;
  h->global_maxlevel = maxlevel;
}

ZEL_API void dHashSpaceGetLevels(dSpaceID space, int *minlevel, int *maxlevel) {
  dxHashSpace *h = static_cast<dxHashSpace *>(space);
  if (minlevel != nullptr) *minlevel = h->global_minlevel;
  if (maxlevel != nullptr) *maxlevel = h->global_maxlevel;
}

}  // extern "C"
