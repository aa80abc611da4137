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
// The meetings are not searched for in that order, though: the boxes of one
// level, and those of the level below visiting it, are paired by reading
// each bucket's nodes once, in table order; only the boxes two or more
// levels down walk up cell by cell. Each pair found is kept with its walker
// and a key of when that walker meets it (levels up, cell in its loops, the
// other's falling list position), and sorting by walker and key replays the
// order of the walk.
//
// Boxes above the top level, or with an infinite bound (planes), are big boxes
// and are tested against every entry and every other big box.
//
// The tables are members of the space, allocated through the library's
// hooks and reused from pass to pass. All but the pairs' are sized by the
// number of members and their levels alone, whatever their places; the list
// of the pairs found grows with the number of close pairs. So once a scene has seen its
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
// A CellNode is one cell occupied by one entry, in 16 bytes, so that the
// tables of nodes stay small as the scene grows. The nodes of a bucket lie
// together and are read one after another. `word` holds the entry's slot
// (its place in the coherent order) above four bits: bit 3 set when the node
// stands for an entry of the level below that is looking up (a "visitor":
// it meets the entries of the cell but is not one of them), bit k (k < 3)
// set when the cell is on the entry's minimum bound of axis k, at the node's
// level. The node's level is not kept: it is the entry's, plus one for a
// visitor, and the cells of one bucket rarely share x, y and z but not the
// level, so it is asked of the entry only when they do.
//
// A Box is the entry's box, level and list position, by slot: what the
// search reads of the entries it meets.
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

// Bucket of cell (x, y, z) at `level`. Cells are grouped in blocks of 8 x 8
// x 8 whose 512 cells take 512 consecutive buckets (in Morton order inside
// the block), so that neighbouring cells share cache lines of the tables and
// few boxes lie across two blocks (a box covers at most two cells per axis,
// so about one in eight per axis does). The
// block coordinates are mixed multiplicatively into the first of those
// buckets, at any place of the table: the runs of different blocks overlap,
// so that a sparse scene, which fills few cells of each block, still spreads
// over all buckets.
constexpr int kBlockBits = 3;  // blocks of 8 x 8 x 8 cells
inline uint32_t interleaveBlock(uint32_t v) {  // bit k to bit 3k
  return (v & 1u) | ((v & 2u) << 2) | ((v & 4u) << 4);
}
inline uint32_t bucketOf(int level, int x, int y, int z, uint32_t mask) {
  constexpr int B = kBlockBits;
  constexpr uint32_t inBlock = (1u << B) - 1;
  uint64_t h = static_cast<uint32_t>(level) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint32_t>(x >> B) * 0xC2B2AE3D27D4EB4Full;
  h ^= static_cast<uint32_t>(y >> B) * 0x165667B19E3779F9ull;
  h ^= static_cast<uint32_t>(z >> B) * 0x27D4EB2F165667C5ull;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  const uint32_t inner = interleaveBlock(static_cast<uint32_t>(x) & inBlock) |
                         (interleaveBlock(static_cast<uint32_t>(y) & inBlock) << 1) |
                         (interleaveBlock(static_cast<uint32_t>(z) & inBlock) << 2);
  return (static_cast<uint32_t>(h) + inner) & mask;
}

// Level of a finite box: e of the largest extent s = m * 2^e.
int boxLevel(const dScalar *b) {
  dScalar s = b[1] - b[0];
  if (b[3] - b[2] > s) s = b[3] - b[2];
  if (b[5] - b[4] > s) s = b[5] - b[4];
  // A normal s, x its exponent field and f its fraction bits, is
  // 1.f * 2^(x - 127) = 0.1f * 2^(x - 126) in binary: e = x - 126.
  uint32_t u;
  std::memcpy(&u, &s, sizeof u);
  const int x = static_cast<int>((u >> 23) & 255u);
  if (x != 0 && x != 255) return x - 126;
  int e = 0;
  std::frexp(s, &e);  // e = 0 for s = 0
  return e;
}

// Cell bounds of a box at `level`; false when a bound does not fit an int
// (such a box is handled as a big box, which finds the same pairs).
bool cellBounds(const dScalar *b, int level, int cell[6]) {
  dScalar scale;
  if (level > -127 && level < 127) {  // 2^-level is a normal float: build it
    const uint32_t u = static_cast<uint32_t>(127 - level) << 23;
    std::memcpy(&scale, &u, sizeof scale);
  } else {
    scale = std::ldexp(dScalar(1), -level);
  }
  for (int k = 0; k < 6; ++k) {
    // floor(v) fits an int exactly when v lies in [-2^31, 2^31); there
    // floor is truncation, one less below zero off the integers (a float
    // of 2^23 or more is an integer, so i converts back exactly).
    const dScalar v = b[k] * scale;
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) return false;
    const int i = static_cast<int>(v);
    cell[k] = i - (static_cast<dScalar>(i) > v ? 1 : 0);
  }
  return true;
}

// The first 32-byte boundary at or after p, in a table of 32-byte records
// with one record to spare.
template <typename T>
T *aligned32(T *p) {
  static_assert(sizeof(T) == 32, "records of 32 bytes");
  const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + 31) & ~uintptr_t(31);
  return reinterpret_cast<T *>(a);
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

  // Levels and boxes in list order, into compact records; big boxes apart.
  // The filter's fields are copied on the way: nothing later reads a geom
  // but to hand it over, unless the pass changes one (see the reports).
  // Both tables start on a 32-byte boundary, so that no record straddles
  // two lines.
  if (!pass_filter.setSize(count + 1) || !pass_big.setSize(count) ||
      !pass_placed.setSize(count + 1))
    return;
  FilterCopy *filterOf = aligned32(pass_filter.data());
  dxGeom **big = pass_big.data();
  Box *placed = aligned32(pass_placed.data());
  const uint32_t epoch = filter_epoch;
  size_t n = 0, bigCount = 0;
  int64_t maxlevel = static_cast<int64_t>(global_minlevel) - 1;
  // Entries of the top level and of the one below it, as they are known.
  size_t atTop = 0, atBelowTop = 0;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (dxGeom *g = first; g != nullptr; g = g->space_next) {
    if (!g->isEligible()) continue;
    const dScalar *b = g->aabb;
    const bool infinite = !(b[0] > -dInfinity) || !(b[1] < dInfinity) || !(b[2] > -dInfinity) ||
                          !(b[3] < dInfinity) || !(b[4] > -dInfinity) || !(b[5] < dInfinity);
    int level = infinite ? std::numeric_limits<int>::max() : boxLevel(b);
    if (level < global_minlevel) level = global_minlevel;
    int cell[6];
    if (level > global_maxlevel || !cellBounds(b, level, cell)) {
      big[bigCount++] = g;
      continue;
    }
    Box &p = placed[n];
    std::memcpy(p.b, b, sizeof(dAABB));
    p.level = level;
    p.index = static_cast<uint32_t>(n);
    filterOf[n] = FilterCopy{g, g->body, g->category_bits, g->collide_bits,
                             g->flags & dGeomFlagOverlapTest, 0};
    ++n;
    if (level > maxlevel) {
      atBelowTop = level == maxlevel + 1 ? atTop : 0;
      atTop = 0;
      maxlevel = level;
    }
    if (level == maxlevel)
      ++atTop;
    else if (static_cast<int64_t>(level) + 1 == maxlevel)
      ++atBelowTop;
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
  if (!pass_entries.setSize(ni) || !pass_boxes.setSize(ni + 1) || !pass_keys[0].setSize(ni) ||
      !pass_keys[1].setSize(ni))
    return;
  BoxEntry *entries = pass_entries.data();
  Box *boxes = aligned32(pass_boxes.data());
  {
    uint64_t *keyed = pass_keys[0].data();
    double scale[3];
    for (int k = 0; k < 3; ++k) scale[k] = hi[k] > lo[k] ? 1023.0 / (hi[k] - lo[k]) : 0.0;
    for (size_t i = 0; i < n; ++i) {
      uint32_t key = 0;
      for (int k = 0; k < 3; ++k) {
        const double q = (placed[i].b[2 * k] - lo[k]) * scale[k];
        const uint32_t qi = q >= 1023.0 ? 1023u : (q > 0.0 ? static_cast<uint32_t>(q) : 0u);
        key |= spread3(qi) << k;
      }
      keyed[i] = (static_cast<uint64_t>(key) << 32) | i;
    }
    keyed = radixSortByKey(keyed, pass_keys[1].data(), n);
    // The records in the new order, fetched a few ahead; the cell bounds
    // are found again from the box (found as before, so they fit).
    const size_t ahead = 16;
    for (size_t s = 0; s < n; ++s) {
      if (s + ahead < n) __builtin_prefetch(&placed[static_cast<uint32_t>(keyed[s + ahead])]);
      const Box &p = placed[static_cast<uint32_t>(keyed[s])];
      BoxEntry &e = entries[s];
      e.level = p.level;
      e.index = p.index;
      cellBounds(p.b, p.level, e.cell);
      std::memcpy(boxes[s].b, p.b, sizeof(dAABB));
      boxes[s].level = p.level;
      boxes[s].index = p.index;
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
  // An entry below the top level also visits the level above, in as many
  // cells again.
  const size_t visitors = n - atTop;
  const size_t nodeRoom = 8 * (n + visitors);
  // (A node keeps the slot in 28 bits.)
  if (n >= (size_t(1) << 28) || nodeRoom > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !pass_bucket_start.setSize(static_cast<int>(T) + 1) ||
      !pass_nodes.setSize(static_cast<int>(nodeRoom)) ||
      !pass_node_bucket.setSize(static_cast<int>(nodeRoom)))
    return;
  uint32_t *bucketStart = pass_bucket_start.data();
  uint32_t *nodeBucket = pass_node_bucket.data();
  std::memset(bucketStart, 0, (static_cast<size_t>(T) + 1) * sizeof(uint32_t));
  // fn (level, cell bounds, x, y, z) for the entry's own cells, then, below
  // the top level, for its cells of the level above.
  auto forEachOwnCell = [&](const BoxEntry &e, auto &&fn) {
    const int *c = e.cell;
    for (int x = c[0]; x <= c[1]; ++x)
      for (int y = c[2]; y <= c[3]; ++y)
        for (int z = c[4]; z <= c[5]; ++z) fn(e.level, c, x, y, z);
    if (e.level >= maxlevel) return;
    int up[6];
    for (int k = 0; k < 6; ++k) up[k] = c[k] >> 1;  // floor division by 2
    for (int x = up[0]; x <= up[1]; ++x)
      for (int y = up[2]; y <= up[3]; ++y)
        for (int z = up[4]; z <= up[5]; ++z) fn(e.level + 1, up, x, y, z);
  };
  size_t nodeCount = 0;
  for (size_t s = 0; s < n; ++s) {
    const BoxEntry &e = entries[s];
    forEachOwnCell(e, [&](int level, const int *, int x, int y, int z) {
      const uint32_t b = bucketOf(level, x, y, z, mask);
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
      forEachOwnCell(e, [&](int level, const int *c, int x, int y, int z) {
        if (k + far < nodeCount) __builtin_prefetch(&bucketStart[nodeBucket[k + far]], 1);
        if (k + near < nodeCount)
          __builtin_prefetch(nodes + bucketStart[nodeBucket[k + near]] - 1, 1);
        const uint32_t b = nodeBucket[k++];
        const uint32_t at_min =
            (x == c[0] ? 1u : 0u) | (y == c[2] ? 2u : 0u) | (z == c[4] ? 4u : 0u);
        const uint32_t visitor = level != e.level ? 8u : 0u;
        const uint32_t word = static_cast<uint32_t>(s) << 4 | visitor | at_min;
        nodes[--bucketStart[b]] = CellNode{x, y, z, word};
      });
    }
  }
  // The pairs to report, found in two ways, each pair once:
  // - entries of one level, and the visitors from the level below, meet in
  //   the cells of that level: the nodes of each bucket are read once, in
  //   table order, and each two of one cell are a pair there (at its first
  //   shared cell only);
  // - an entry two or more levels below the top walks, with its bounds
  //   halved at each step, the cells of the levels further up, and meets
  //   the entries of exactly the level of the cell.
  // Each pair is kept as (walker, key): the walker is the entry that meets
  // the other first in the reports' order (the lower list position when
  // both have one level, else the one of the lower level), the key says
  // when it meets it: levels up from the walker's, then the cell in the
  // walker's x, y, z loops, then the other's falling list position. Sorting
  // the pairs by walker, then key, gives the order of the reports.
  // That list starts with room for 16 pairs per entry, more than a dense
  // packing of like boxes gives (13 per box for cubes face to face), so
  // that a scene settling into a pile does not make it grow; past that it
  // grows while the pairs are found, and is used up to its capacity.
  const size_t metFirst = 16 * n + 16;
  if (metFirst > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !pass_met_key.setSize(static_cast<int>(metFirst)) ||
      !pass_met_key.setSize(pass_met_key.capacity()) ||
      !pass_met_walker.setSize(pass_met_key.size()) ||
      !pass_met_sorted.setSize(pass_met_key.size()) || !pass_met_start.setSize(ni + 1))
    return;
  uint64_t *metKey = pass_met_key.data();
  uint32_t *metWalker = pass_met_walker.data();
  size_t metSize = static_cast<size_t>(pass_met_key.size());
  size_t used = 0;
  // Room for `more` pairs beyond those found; false when it cannot be had.
  auto room = [&](size_t more) {
    if (used + more <= metSize) return true;
    const size_t want = 2 * (used + more);
    if (want > static_cast<size_t>(std::numeric_limits<int>::max()) ||
        !pass_met_key.setSize(static_cast<int>(want)) ||
        !pass_met_key.setSize(pass_met_key.capacity()) ||
        !pass_met_walker.setSize(pass_met_key.size()))
      return false;
    metKey = pass_met_key.data();
    metWalker = pass_met_walker.data();
    metSize = static_cast<size_t>(pass_met_key.size());
    return true;
  };
  // The cell's place in the walker's loops, from the axes on which it is on
  // the walker's minimum bound (a box covers at most two cells per axis).
  auto cellOrder = [](uint32_t atMin) { return (~atMin & 1u) << 2 | (~atMin & 2u) | (~atMin & 4u) >> 2; };
  auto overlaps = [](const dScalar *a, const dScalar *b) {
    return (b[1] >= a[0]) & (b[0] <= a[1]) & (b[3] >= a[2]) & (b[2] <= a[3]) & (b[5] >= a[4]) &
           (b[4] <= a[5]);
  };

  // Entries of one level, bucket after bucket.
  for (uint32_t bucket = 0; bucket < T; ++bucket) {
    const CellNode *node = nodes + bucketStart[bucket];
    const CellNode *end = nodes + bucketStart[bucket + 1];
    // (Counted, not compared as node + 1 < end: with no nodes at all the
    // table is null, and null + 1 is undefined.)
    for (; end - node > 1; ++node) {
      if (!room(static_cast<size_t>(end - node))) return;
      const uint32_t w = node->word;
      const Box &nb = boxes[w >> 4];
      const int level = nb.level + static_cast<int>((w >> 3) & 1u);
      for (const CellNode *other = node + 1; other != end; ++other) {
        const uint32_t ow = other->word;
        const bool here = ((node->x ^ other->x) | (node->y ^ other->y) | (node->z ^ other->z)) == 0;
        // The first shared cell is on the larger minimum bound on each axis,
        // that is on the minimum of one of the two.
        const bool firstShared = ((w | ow) & 7u) == 7u;
        if (!(here & firstShared)) continue;
        // Two visitors are not there to meet each other.
        if ((w & ow & 8u) != 0) continue;
        const Box &ob = boxes[ow >> 4];
        if (ob.level + static_cast<int>((ow >> 3) & 1u) != level || !overlaps(nb.b, ob.b)) continue;
        // A visitor meets the other there, one level up from its own; of two
        // entries of the level, the one of lower list position.
        const bool nodeFirst = (w & 8u) != 0 || ((ow & 8u) == 0 && nb.index < ob.index);
        const uint32_t walker = nodeFirst ? w : ow;
        metKey[used] = static_cast<uint64_t>(walker & 8u) << 32 |
                       static_cast<uint64_t>(cellOrder(walker & 7u)) << 32 |
                       ~(nodeFirst ? ob.index : nb.index);
        metWalker[used] = nodeFirst ? nb.index : ob.index;
        ++used;
      }
    }
  }

  // Entries two or more levels below the top, walking further up.
  // Their first cell two levels up lands anywhere in the tables: each is
  // listed with the bucket of that cell first, so that its bucket bounds and
  // nodes can be fetched a few walkers ahead.
  const size_t climbers = visitors - atBelowTop;
  if (!pass_climbers.setSize(static_cast<int>(climbers)) ||
      !pass_climb_bucket.setSize(static_cast<int>(climbers)))
    return;
  uint32_t *climber = pass_climbers.data();
  uint32_t *climbBucket = pass_climb_bucket.data();
  for (size_t s = 0, w = 0; w < climbers; ++s) {
    const BoxEntry &e = entries[s];
    if (static_cast<int64_t>(e.level) + 1 >= maxlevel) continue;
    climber[w] = static_cast<uint32_t>(s);
    climbBucket[w++] =
        bucketOf(e.level + 2, e.cell[0] >> 2, e.cell[2] >> 2, e.cell[4] >> 2, mask);
  }
  for (size_t w = 0; w < climbers; ++w) {
    if (w + 16 < climbers) __builtin_prefetch(&bucketStart[climbBucket[w + 16]]);
    if (w + 8 < climbers) {
      const char *at = reinterpret_cast<const char *>(nodes + bucketStart[climbBucket[w + 8]]);
      for (int line = 0; line < 4; ++line) __builtin_prefetch(at + 64 * line);
    }
    const size_t s = climber[w];
    const BoxEntry &e = entries[s];
    const uint32_t i = e.index;
    int c[6];
    for (int k = 0; k < 6; ++k) c[k] = e.cell[k] >> 2;  // floor division by 4
    const dScalar *box = boxes[s].b;
    for (int64_t lv = static_cast<int64_t>(e.level) + 2; lv <= maxlevel; ++lv) {  // wide: maxlevel may be INT_MAX
      const int level = static_cast<int>(lv);
      const uint64_t up = static_cast<uint64_t>(lv - e.level) << 35;
      for (int x = c[0]; x <= c[1]; ++x) {
        for (int y = c[2]; y <= c[3]; ++y) {
          for (int z = c[4]; z <= c[5]; ++z) {
            const uint32_t bucket = bucketOf(level, x, y, z, mask);
            const CellNode *node = nodes + bucketStart[bucket];
            const CellNode *end = nodes + bucketStart[bucket + 1];
            if (!room(static_cast<size_t>(end - node))) return;
            // `need`: the axes on which this cell is not on the walker's
            // minimum, where it must be on the other's for the cell to be
            // the first shared one.
            const uint32_t atMin =
                (x == c[0] ? 1u : 0u) | (y == c[2] ? 2u : 0u) | (z == c[4] ? 4u : 0u);
            const uint32_t need = ~atMin & 7u;
            const uint64_t at = up | static_cast<uint64_t>(cellOrder(atMin)) << 32;
            // The tests are many and their outcomes hard to foresee: they are
            // combined without branches, and every node writes its pair at
            // the end of the list, kept only when all tests pass.
            for (; node != end; ++node) {
              const bool here = ((node->x ^ x) | (node->y ^ y) | (node->z ^ z)) == 0;
              // A node of another cell that shares the bucket is an entry
              // anywhere in the scene: the walker's own record, already at
              // hand, stands in for its record, whose tests then do not
              // count (its level is the walker's, below this one).
              const uint32_t nw = node->word;
              const Box &ob = boxes[here ? nw >> 4 : static_cast<uint32_t>(s)];
              // (A visitor of the cell is no entry of it.)
              const bool fresh = (nw & (need | 8u)) == need;
              metKey[used] = at | ~ob.index;
              metWalker[used] = i;
              used += here & fresh & (ob.level == level) & overlaps(box, ob.b);
            }
          }
        }
      }
      for (int k = 0; k < 6; ++k) c[k] >>= 1;
    }
  }

  // The pairs by walker in list order, and by key within a walker.
  if (!pass_met_sorted.setSize(static_cast<int>(used))) return;
  uint64_t *sorted = pass_met_sorted.data();
  uint32_t *metStart = pass_met_start.data();
  std::memset(metStart, 0, (n + 1) * sizeof(uint32_t));
  for (size_t k = 0; k < used; ++k) ++metStart[metWalker[k] + 1];
  for (size_t i = 1; i <= n; ++i) metStart[i] += metStart[i - 1];
  for (size_t k = 0; k < used; ++k) sorted[metStart[metWalker[k]]++] = metKey[k];
  // The starts moved to the ends: walker i's pairs end at metStart[i].
  for (size_t i = 0, from = 0; i < n; from = metStart[i++]) {
    uint64_t *run = sorted + from;
    const size_t len = metStart[i] - from;
    for (size_t p = 1; p < len; ++p) {
      const uint64_t v = run[p];
      size_t q = p;
      for (; q > 0 && run[q - 1] > v; --q) run[q] = run[q - 1];
      run[q] = v;
    }
  }

  // The reports, entry by entry in list order. The filter runs on the
  // copies, which spares it the other geom, anywhere in memory, of each
  // pair: its box has been tested already, and its body and masks are
  // copied. Once anything may have changed them (a near callback setting
  // masks, moving or attaching a geom), the pairs left take the whole
  // filter on the geoms themselves.
  const size_t near = 16;
  auto otherAt = [&](size_t k) { return static_cast<uint32_t>(~sorted[k]); };
  const size_t total = used;
  for (size_t i = 0, k = 0; i < n; ++i) {
    const FilterCopy &a = filterOf[i];
    for (const size_t s1 = metStart[i]; k < s1; ++k) {
      if (k + near < total) __builtin_prefetch(&filterOf[otherAt(k + near)]);
      const FilterCopy &b = filterOf[otherAt(k)];
      if (filter_epoch != epoch) {
        filterPair(a.geom, b.geom, data, callback);
        continue;
      }
      if (a.body != nullptr && a.body == b.body) continue;
      if ((a.category & b.collide) == 0 && (a.collide & b.category) == 0) continue;
      if (a.test != 0 && a.geom->acceptsOverlap(b.geom, b.geom->aabb) == 0) continue;
      if (b.test != 0 && b.geom->acceptsOverlap(a.geom, a.geom->aabb) == 0) continue;
      callback(data, a.geom, b.geom);
    }
  }

  // Big boxes against every entry, then against each other.
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < bigCount; ++k) filterPair(filterOf[i].geom, big[k], data, callback);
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
