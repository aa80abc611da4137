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
// The tables are members of the space, allocated through the library's
// hooks and reused from pass to pass. All but one are sized by the number of
// members alone, whatever their places; the list of the entries each box
// meets grows with the number of close pairs. So once a scene has seen its
// most crowded pass, its passes allocate nothing.
#include <cmath>
#include <cstring>
#include <limits>

#include "collision/space.h"

using namespace zel;

namespace {

// A BoxEntry is a box entry as the grid search uses it. The entries are kept
// in a spatially coherent order (see below); `index` is the entry's place in
// the member list, which decides the order of reports.
//
// A CellNode is one cell occupied by one entry. The nodes of a bucket lie
// together and are read one after another; `slot` is the entry's place in
// the coherent order, `index` its place in list order. `tier` holds the
// level, counted from the lowest level of all entries (the levels of finite
// boxes span a few hundred at most), above three bits: bit k set when the
// cell is on the entry's minimum bound of axis k.
//
// A Box is the entry's box, by slot: what the search reads of the entries it
// meets.
using BoxEntry = dxHashSpace::BoxEntry;
using CellNode = dxHashSpace::CellNode;
using Box = dxHashSpace::Box;

// Buckets: a power of two, about two per entry (the nodes of a bucket lie
// together, so a few per bucket cost a short scan, not a chain walk).
uint32_t tableSize(size_t n) {
  uint32_t t = 1;
  while (t < 2 * n && t < (1u << 30)) t <<= 1;
  return t;
}

// Bucket of cell (x, y, z) at `level`. Cells are grouped in blocks of 4 x 4
// x 4 whose 64 cells take 64 consecutive buckets (in Morton order inside the
// block), so that neighbouring cells share cache lines of the tables. The
// block coordinates are mixed multiplicatively into the first of those
// buckets, at any place of the table: the runs of different blocks overlap,
// so that a sparse scene, which fills few cells of each block, still spreads
// over all buckets.
inline uint32_t interleave2(uint32_t v) {  // bits 0, 1 to bits 0, 3
  return (v & 1u) | ((v & 2u) << 2);
}
inline uint32_t bucketOf(int level, int x, int y, int z, uint32_t mask) {
  uint64_t h = static_cast<uint32_t>(level) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint32_t>(x >> 2) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<uint32_t>(y >> 2) * 0x165667B19E3779F9ull;
  h ^= static_cast<uint32_t>(z >> 2) * 0x27D4EB2F165667C5ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  const uint32_t inner = interleave2(static_cast<uint32_t>(x) & 3u) |
                         (interleave2(static_cast<uint32_t>(y) & 3u) << 1) |
                         (interleave2(static_cast<uint32_t>(z) & 3u) << 2);
  return (static_cast<uint32_t>(h) + inner) & mask;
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

// Spread the low 10 bits of v to every third bit.
inline uint32_t spread3(uint32_t v) {
  v &= 0x3FFu;
  v = (v | (v << 16)) & 0x030000FFu;
  v = (v | (v << 8)) & 0x0300F00Fu;
  v = (v | (v << 4)) & 0x030C30C3u;
  v = (v | (v << 2)) & 0x09249249u;
  return v;
}

// Sort n (key << 32 | value) words by their 30-bit key, three digits of 10
// bits, going back and forth between a and tmp; answers where the result is.
uint64_t *radixSortByKey(uint64_t *a, uint64_t *tmp, size_t n) {
  for (int shift = 32; shift < 62; shift += 10) {
    uint32_t count[1025] = {};
    for (size_t i = 0; i < n; ++i) ++count[((a[i] >> shift) & 1023u) + 1];
    for (int d = 1; d <= 1024; ++d) count[d] += count[d - 1];
    for (size_t i = 0; i < n; ++i) tmp[count[(a[i] >> shift) & 1023u]++] = a[i];
    uint64_t *t = a;
    a = tmp;
    tmp = t;
  }
  return a;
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
  collidePass(data, callback);
  --lock_count;
}

void dxHashSpace::collidePass(void *data, dNearCallbackFn *callback) {
  // Every table is sized before the first report: a table that cannot grow
  // ends the pass with no pair reported, rather than with an arbitrary part
  // of them.

  // Levels and cells in list order, into compact records; big boxes apart.
  // Nothing later reads a geom until the reports.
  if (!pass_geoms.setSize(count) || !pass_big.setSize(count) ||
      !pass_list_entries.setSize(count) || !pass_list_boxes.setSize(count))
    return;
  dxGeom **geomOf = pass_geoms.data();
  dxGeom **big = pass_big.data();
  BoxEntry *listEntries = pass_list_entries.data();
  Box *listBoxes = pass_list_boxes.data();
  size_t n = 0, bigCount = 0;
  int64_t maxlevel = static_cast<int64_t>(global_minlevel) - 1;
  int lowlevel = std::numeric_limits<int>::max();
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (dxGeom *g = first; g != nullptr; g = g->space_next) {
    if (!g->isEligible()) continue;
    const dScalar *b = g->aabb;
    const bool infinite = !(b[0] > -dInfinity) || !(b[1] < dInfinity) || !(b[2] > -dInfinity) ||
                          !(b[3] < dInfinity) || !(b[4] > -dInfinity) || !(b[5] < dInfinity);
    int level = infinite ? std::numeric_limits<int>::max() : boxLevel(b);
    if (level < global_minlevel) level = global_minlevel;
    BoxEntry &e = listEntries[n];
    if (level > global_maxlevel || !cellBounds(b, level, e.cell)) {
      big[bigCount++] = g;
      continue;
    }
    e.level = level;
    e.index = static_cast<uint32_t>(n);
    std::memcpy(listBoxes[n].b, b, sizeof(dAABB));
    geomOf[n] = g;
    ++n;
    if (level > maxlevel) maxlevel = level;
    if (level < lowlevel) lowlevel = level;
    for (int k = 0; k < 3; ++k) {
      if (b[2 * k] < lo[k]) lo[k] = b[2 * k];
      if (b[2 * k] > hi[k]) hi[k] = b[2 * k];
    }
  }

  // The search below jumps between the cells of each entry and of the
  // levels above; taken in list order, which says nothing of where the boxes
  // are, every entry lands on cold buckets and nodes once the tables outgrow
  // the cache. So the entries are inserted and searched in the order of a
  // Morton code of their minimum corner (10 bits per axis over the span of
  // the scene): consecutive entries are neighbours and find their buckets
  // and nodes still in cache. Each entry's own reports keep their order, and
  // are replayed entry by entry in list order at the end.
  const int ni = static_cast<int>(n);
  if (!pass_entries.setSize(ni) || !pass_boxes.setSize(ni) || !pass_keys[0].setSize(ni) ||
      !pass_keys[1].setSize(ni) || !pass_first_bucket.setSize(ni))
    return;
  BoxEntry *entries = pass_entries.data();
  Box *boxes = pass_boxes.data();
  {
    uint64_t *keyed = pass_keys[0].data();
    double scale[3];
    for (int k = 0; k < 3; ++k) scale[k] = hi[k] > lo[k] ? 1023.0 / (hi[k] - lo[k]) : 0.0;
    for (size_t i = 0; i < n; ++i) {
      uint32_t key = 0;
      for (int k = 0; k < 3; ++k) {
        const double q = (listBoxes[i].b[2 * k] - lo[k]) * scale[k];
        const uint32_t qi = q >= 1023.0 ? 1023u : (q > 0.0 ? static_cast<uint32_t>(q) : 0u);
        key |= spread3(qi) << k;
      }
      keyed[i] = (static_cast<uint64_t>(key) << 32) | i;
    }
    keyed = radixSortByKey(keyed, pass_keys[1].data(), n);
    // The records in the new order, fetched a few ahead.
    const size_t ahead = 16;
    for (size_t s = 0; s < n; ++s) {
      if (s + ahead < n) {
        const uint32_t a = static_cast<uint32_t>(keyed[s + ahead]);
        __builtin_prefetch(&listEntries[a]);
        __builtin_prefetch(&listBoxes[a]);
      }
      const uint32_t i = static_cast<uint32_t>(keyed[s]);
      entries[s] = listEntries[i];
      boxes[s] = listBoxes[i];
    }
  }

  // Enter every entry in the cells it covers at its level, laying the
  // buckets out one after another: count the nodes of each bucket, turn the
  // counts into bucket ends, then place each node one before its bucket's
  // current start. The bucket bounds end up as starts; inside a bucket the
  // nodes follow the coherent order, not the list. The buckets found while
  // counting are kept, node by node, for the placing.
  const uint32_t T = tableSize(n), mask = T - 1;
  // A box covers at most two cells per axis, so 8 nodes per entry are room
  // for any arrangement of the same boxes: the tables of nodes are sized by
  // that, not by the count of this pass, so that boxes moving across cell
  // borders never make them grow.
  const size_t nodeRoom = 8 * n;
  if (nodeRoom > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !pass_bucket_start.setSize(static_cast<int>(T) + 1) ||
      !pass_nodes.setSize(static_cast<int>(nodeRoom)) ||
      !pass_node_bucket.setSize(static_cast<int>(nodeRoom)))
    return;
  uint32_t *bucketStart = pass_bucket_start.data();
  uint32_t *nodeBucket = pass_node_bucket.data();
  uint32_t *firstBucket = pass_first_bucket.data();
  std::memset(bucketStart, 0, (static_cast<size_t>(T) + 1) * sizeof(uint32_t));
  auto forEachOwnCell = [&](const BoxEntry &e, auto &&fn) {
    for (int x = e.cell[0]; x <= e.cell[1]; ++x)
      for (int y = e.cell[2]; y <= e.cell[3]; ++y)
        for (int z = e.cell[4]; z <= e.cell[5]; ++z) fn(x, y, z);
  };
  size_t nodeCount = 0;
  for (size_t s = 0; s < n; ++s) {
    const BoxEntry &e = entries[s];
    firstBucket[s] = bucketOf(e.level, e.cell[0], e.cell[2], e.cell[4], mask);
    forEachOwnCell(e, [&](int x, int y, int z) {
      const uint32_t b = bucketOf(e.level, x, y, z, mask);
      nodeBucket[nodeCount++] = b;
      ++bucketStart[b];
    });
  }
  for (uint32_t b = 1; b <= T; ++b) bucketStart[b] += bucketStart[b - 1];
  CellNode *nodes = pass_nodes.data();
  {
    // Each node goes to a bucket anywhere in the table: the bucket bounds
    // and the node's place are fetched a few nodes ahead.
    const size_t far = 32, near = 16;
    size_t k = 0;
    for (size_t s = 0; s < n; ++s) {
      const BoxEntry &e = entries[s];
      forEachOwnCell(e, [&](int x, int y, int z) {
        if (k + far < nodeCount) __builtin_prefetch(&bucketStart[nodeBucket[k + far]], 1);
        if (k + near < nodeCount)
          __builtin_prefetch(nodes + bucketStart[nodeBucket[k + near]] - 1, 1);
        const uint32_t b = nodeBucket[k++];
        const uint32_t at_min =
            (x == e.cell[0] ? 1u : 0u) | (y == e.cell[2] ? 2u : 0u) | (z == e.cell[4] ? 4u : 0u);
        const uint32_t tier = (static_cast<uint32_t>(e.level - lowlevel) << 3) | at_min;
        nodes[--bucketStart[b]] = CellNode{x, y, z, tier, static_cast<uint32_t>(s), e.index};
      });
    }
  }
  // Each entry walks its cells at its own level and, with the bounds halved
  // at each step, at every level above up to the top one, and meets the
  // entries of exactly the level of the cell. The entries it is to be paired
  // with are kept, by list position and per walker, for the replay.
  // That list starts with room for 16 pairs per entry, more than a dense
  // packing of like boxes gives (13 per box for cubes face to face), so
  // that a scene settling into a pile does not make it grow; past that it
  // grows while the walk goes on, and is used up to its capacity.
  const size_t metFirst = 16 * n + 16;
  if (metFirst > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !pass_met.setSize(static_cast<int>(metFirst)) || !pass_met.setSize(pass_met.capacity()) ||
      !pass_met_start.setSize(ni) || !pass_met_count.setSize(ni))
    return;
  uint32_t *met = pass_met.data();
  size_t metSize = static_cast<size_t>(pass_met.size());
  size_t used = 0;
  uint32_t *metStart = pass_met_start.data();
  uint32_t *metCount = pass_met_count.data();
  for (size_t s = 0; s < n; ++s) {
    // The walker's first bucket, where most of its nodes lie, is fetched a
    // few walkers ahead: its bounds first, then its nodes.
    if (s + 16 < n) __builtin_prefetch(&bucketStart[firstBucket[s + 16]]);
    if (s + 8 < n) __builtin_prefetch(nodes + bucketStart[firstBucket[s + 8]]);
    const BoxEntry &e = entries[s];
    const uint32_t i = e.index;
    const size_t startAt = used;
    int c[6];
    std::memcpy(c, e.cell, sizeof(c));
    const dScalar *box = boxes[s].b;
    const dScalar b0 = box[0], b1 = box[1], b2 = box[2], b3 = box[3], b4 = box[4], b5 = box[5];
    for (int64_t lv = e.level; lv <= maxlevel; ++lv) {  // wide: maxlevel may be INT_MAX
      const int level = static_cast<int>(lv);
      // At its own level the walker of lower index meets the other first;
      // above it, every entry there is met (the walker is not among them).
      const uint32_t minIndex = lv == e.level ? i + 1 : 0;
      const uint32_t tier = static_cast<uint32_t>(lv - lowlevel) << 3;
      for (int x = c[0]; x <= c[1]; ++x) {
        for (int y = c[2]; y <= c[3]; ++y) {
          for (int z = c[4]; z <= c[5]; ++z) {
            const uint32_t bucket = bucketOf(level, x, y, z, mask);
            const CellNode *node = nodes + bucketStart[bucket];
            const CellNode *end = nodes + bucketStart[bucket + 1];
            if (metSize < used + static_cast<size_t>(end - node)) {
              const size_t want = 2 * (used + static_cast<size_t>(end - node));
              if (want > static_cast<size_t>(std::numeric_limits<int>::max()) ||
                  !pass_met.setSize(static_cast<int>(want)) ||
                  !pass_met.setSize(pass_met.capacity()))
                return;
              met = pass_met.data();
              metSize = static_cast<size_t>(pass_met.size());
            }
            uint32_t *out = met;
            const size_t cellFrom = used;
            // A shared cell is the first one when on each axis it is on the
            // larger minimum bound, that is on one of the two; else the two
            // met before, in an earlier shared cell. `need`: the axes on
            // which this cell is not on the walker's minimum, where it must
            // be on the other's.
            const uint32_t need =
                (x != c[0] ? 1u : 0u) | (y != c[2] ? 2u : 0u) | (z != c[4] ? 4u : 0u);
            // The tests are many and their outcomes hard to foresee: they are
            // combined without branches, and every node writes its entry at
            // the end of the list, kept only when all tests pass.
            for (; node != end; ++node) {
              const uint32_t j = node->index;
              const uint32_t apart = static_cast<uint32_t>((node->x ^ x) | (node->y ^ y) |
                                                           (node->z ^ z));
              const bool here = (((node->tier ^ tier) >> 3) | apart) == 0;
              // A node of another cell that shares the bucket is an entry
              // anywhere in the scene: the walker's own box, already at hand,
              // stands in for its box, whose test then does not count.
              const dScalar *ob = boxes[here ? node->slot : static_cast<uint32_t>(s)].b;
              const bool fresh = (j >= minIndex) & ((node->tier & need) == need);
              const bool overlap = (ob[1] >= b0) & (ob[0] <= b1) & (ob[3] >= b2) & (ob[2] <= b3) &
                                   (ob[5] >= b4) & (ob[4] <= b5);
              out[used] = j;
              used += here & fresh & overlap;
            }
            // The walker meets the entries of one cell newest first, that is
            // by falling list position; the bucket lies in the order its
            // nodes were placed, so the few met here are put in that order.
            for (size_t p = cellFrom + 1; p < used; ++p) {
              const uint32_t v = out[p];
              size_t q = p;
              for (; q > cellFrom && out[q - 1] < v; --q) out[q] = out[q - 1];
              out[q] = v;
            }
          }
        }
      }
      for (int k = 0; k < 6; ++k) c[k] >>= 1;  // floor division by 2
    }
    metStart[i] = static_cast<uint32_t>(startAt);
    metCount[i] = static_cast<uint32_t>(used - startAt);
  }

  // The reports, entry by entry in list order.
  const int ahead = 8;
  auto prefetchGeom = [](const dxGeom *g) {
    __builtin_prefetch(g);
    __builtin_prefetch(&g->aabb);
  };
  for (size_t i = 0; i < n; ++i) {
    if (i + ahead < n) {
      __builtin_prefetch(met + metStart[i + ahead]);
      prefetchGeom(geomOf[i + ahead]);
    }
    if (i + ahead / 2 < n) {
      const size_t s0 = metStart[i + ahead / 2], s1 = s0 + metCount[i + ahead / 2];
      for (size_t k = s0; k < s1; ++k) prefetchGeom(geomOf[met[k]]);
    }
    dxGeom *g = geomOf[i];
    const size_t s0 = metStart[i], s1 = s0 + metCount[i];
    for (size_t k = s0; k < s1; ++k) filterPair(g, geomOf[met[k]], data, callback);
  }

  // Big boxes against every entry, then against each other.
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < bigCount; ++k) filterPair(geomOf[i], big[k], data, callback);
  for (size_t i = 0; i < bigCount; ++i)
    for (size_t j = i + 1; j < bigCount; ++j) filterPair(big[i], big[j], data, callback);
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
