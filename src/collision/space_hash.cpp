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
// once per shared cell, and a pair set keeps every pair to one report.
//
// Boxes above the top level, or with an infinite bound (planes), are big boxes
// and are tested against every entry and every other big box.
//
// The tables live for one call and come from the general heap.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "collision/space.h"

using namespace zel;

namespace {

struct BoxEntry {
  int level;
  int cell[6];  // cell bounds at `level`: x min, x max, y min, y max, z min, z max
  dxGeom *geom;
};

// One cell occupied by one entry, chained in its bucket.
struct CellNode {
  int x, y, z;
  int entry;
  int next;  // next node of the bucket, -1 at the end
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

// Set of reported pairs (lo, hi), lo < hi: open addressing over 64-bit keys.
// Dense bits for every pair of n entries would need n^2 / 8 bytes.
class PairSet {
 public:
  explicit PairSet(size_t expected) {
    size_t cap = 64;
    while (cap < 2 * expected) cap *= 2;
    keys_.assign(cap, 0);
    mask_ = cap - 1;
  }
  // True when the pair was not there yet (and is now).
  bool insert(uint32_t lo, uint32_t hi) {
    const uint64_t key = (static_cast<uint64_t>(lo) << 32) | hi;  // hi > lo >= 0: never 0
    size_t i = slot(key);
    while (keys_[i] != 0) {
      if (keys_[i] == key) return false;
      i = (i + 1) & mask_;
    }
    keys_[i] = key;
    if (++count_ * 2 > keys_.size()) grow();
    return true;
  }

 private:
  size_t slot(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
  }
  void grow() {
    std::vector<uint64_t> old;
    old.swap(keys_);
    keys_.assign(old.size() * 2, 0);
    mask_ = keys_.size() - 1;
    for (uint64_t key : old) {
      if (key == 0) continue;
      size_t i = slot(key);
      while (keys_[i] != 0) i = (i + 1) & mask_;
      keys_[i] = key;
    }
  }
  std::vector<uint64_t> keys_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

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

  // Levels and cell bounds; big boxes apart.
  std::vector<BoxEntry> entries;
  std::vector<dxGeom *> big;
  entries.reserve(static_cast<size_t>(count));
  int maxlevel = global_minlevel - 1;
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
    entries.push_back(e);
    if (level > maxlevel) maxlevel = level;
  }
  const size_t n = entries.size();

  // Enter every entry in the cells it covers at its level.
  const uint32_t T = tableSize(n);
  std::vector<int> buckets(T, -1);
  std::vector<CellNode> nodes;
  nodes.reserve(8 * n);
  for (size_t i = 0; i < n; ++i) {
    const BoxEntry &e = entries[i];
    for (int x = e.cell[0]; x <= e.cell[1]; ++x) {
      for (int y = e.cell[2]; y <= e.cell[3]; ++y) {
        uint32_t bucket = bucketOf(e.level, x, y, e.cell[4], T);
        for (int z = e.cell[4]; z <= e.cell[5]; ++z) {
          nodes.push_back(CellNode{x, y, z, static_cast<int>(i), buckets[bucket]});
          buckets[bucket] = static_cast<int>(nodes.size() - 1);
          if (++bucket == T) bucket = 0;
        }
      }
    }
  }

  // Each entry walks its cells up the levels and meets the entries of
  // exactly that level there.
  PairSet reported(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const BoxEntry &e = entries[i];
    int c[6];
    std::memcpy(c, e.cell, sizeof(c));
    for (int level = e.level; level <= maxlevel; ++level) {
      for (int x = c[0]; x <= c[1]; ++x) {
        for (int y = c[2]; y <= c[3]; ++y) {
          uint32_t bucket = bucketOf(level, x, y, c[4], T);
          for (int z = c[4]; z <= c[5]; ++z) {
            for (int k = buckets[bucket]; k >= 0; k = nodes[k].next) {
              const CellNode &node = nodes[k];
              if (node.entry == static_cast<int>(i)) continue;
              const BoxEntry &other = entries[node.entry];
              if (other.level != level || node.x != x || node.y != y || node.z != z) continue;
              const uint32_t a = static_cast<uint32_t>(i), b = static_cast<uint32_t>(node.entry);
              if (!reported.insert(a < b ? a : b, a < b ? b : a)) continue;
              filterPair(e.geom, other.geom, data, callback);
            }
            if (++bucket == T) bucket = 0;
          }
        }
      }
      for (int k = 0; k < 6; ++k) c[k] >>= 1;  // floor division by 2
    }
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
