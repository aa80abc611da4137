// miniZEL: the convex hull geom and its colliders (see convex.h).
#include "collision/shapes/convex.h"

#include <minizel/convex.h>
#include <minizel/zelmath.h>

#include <cmath>

#include "collision/collider.h"
#include "collision/shapes/primitives.h"
#include "collision/shapes/ray.h"
#include "core/vecops.h"

using namespace zel;

namespace {

// Implements a convex hull geom held as face planes, points and face polygons, and the routines
// that collide it with planes, spheres, rays and other hulls. Construction or an array change
// rebuilds the edge list, which the hull-hull test later reads for its cross-edge axes. Hull data
// stays in the geom's own frame, so each collider either moves hull points and normals out to
// world space or brings the query into the hull's frame. Hull against hull first runs the face
// axes of both hulls and then the edge axes, all sharing one record of the smallest overlap, and
// the kind of the winning axis decides how contacts are built.
constexpr dScalar kEps = 1.1920929e-7f;

inline const dScalar *planeOf(const dxConvex *g, uint32_t i) { return g->planes + 4 * i; }
inline const dScalar *pointOf(const dxConvex *g, uint32_t j) { return g->points + 3 * j; }

// Point j in world coordinates.
inline void worldPoint(const dxConvex *g, uint32_t j, dScalar *out) {
  mul0_331(out, g->pose->R, pointOf(g, j));
  addTo3(out, g->pose->pos);
}

// World point q in the geom's frame.
inline void toLocal(const dxConvex *g, const dScalar *q, dScalar *out) {
  dVec3 t;
  sub3(t, q, g->pose->pos);
  mul1_331(out, g->pose->R, t);
}

// Start of the polygon run of face i (the vertex count, then the indices).
const uint32_t *polygonOf(const dxConvex *g, uint32_t face) {
  // Runs have varying lengths, so the start of a face is found by stepping over each earlier run.
  // With runs 4,a,b,c,d,3,e,f,g, face 1 starts at offset 5. The cost grows with the face index, so
  // loops over all faces should advance their own pointer instead.
  const uint32_t *p = g->polygons;
  for (uint32_t i = 0; i < face; ++i) p += *p + 1;
  return p;
}

void writeContact(dContactPoint *c, const dScalar *pos, const dScalar *normal, dScalar depth,
                  dxGeom *g1, dxGeom *g2) {
  copy3(c->pos, pos);
  copy3(c->normal, normal);
  c->depth = depth;
  c->g1 = g1;
  c->g2 = g2;
  c->side1 = -1;
  c->side2 = -1;
}

}  // namespace

//---------------------------------------------------------------- class

dxConvex::dxConvex(dxSpace *space, const dScalar *pl, uint32_t pc, const dScalar *pt, uint32_t ptc,
                   const uint32_t *poly)
    : dxGeom(space, true), planes(pl), points(pt), polygons(poly), plane_count(pc),
      point_count(ptc) {
  // The type must be set by hand here, and the edges built at once, because the hull-hull test
  // reads the edge list without checking that it was prepared.
  type = dClassConvex;
  buildEdges();
}

dxConvex::~dxConvex() {
  // The size passed to dFree is worked out from edge_capacity, not edge_count, since the block was
  // allocated for the capacity and may be only partly filled.
  if (edges != nullptr) dFree(edges, edge_capacity * 2 * sizeof(uint32_t));
}

// Recomputes the world box from every transformed point, so the cost is linear in the point count.
void dxConvex::updateBounds() {
  if (point_count == 0) {
    // Without points the min/max loop would leave an inverted infinite box, so the bounds collapse
    // to the geom's position.
    for (int i = 0; i < 3; ++i) aabb[2 * i] = aabb[2 * i + 1] = pose->pos[i];
    return;
  }
  for (int i = 0; i < 3; ++i) {
    aabb[2 * i] = dInfinity;
    aabb[2 * i + 1] = -dInfinity;
  }
  for (uint32_t j = 0; j < point_count; ++j) {
    dVec3 q;
    worldPoint(this, j, q);
    for (int i = 0; i < 3; ++i) {
      if (q[i] < aabb[2 * i]) aabb[2 * i] = q[i];
      if (q[i] > aabb[2 * i + 1]) aabb[2 * i + 1] = q[i];
    }
  }
}

// Only the pointers are stored, so the arrays must outlive their use by the geom. The edges are
// derived from the polygons and the bounds from the points, hence the rebuild and the moved mark
// after the swap.
void dxConvex::setArrays(const dScalar *pl, uint32_t pc, const dScalar *pt, uint32_t ptc,
                         const uint32_t *poly) {
  planes = pl;
  plane_count = pc;
  points = pt;
  point_count = ptc;
  polygons = poly;
  buildEdges();
  markGeomMoved(this);
}

// Rebuilds the edge list from the polygons. The count is cleared first, so each early return
// leaves an empty list rather than edges of the previous arrays.
void dxConvex::buildEdges() {
  edge_count = 0;
  if (polygons == nullptr) return;
  // No polygon has more edges than vertices: their total bounds the list.
  uint32_t total = 0;
  // The first pass only sums vertex counts to size the buffer. A cube has 6 faces of 4 vertices,
  // so room is made for 24 pairs although 12 distinct edges remain.
  const uint32_t *p = polygons;
  for (uint32_t i = 0; i < plane_count; ++i) {
    total += *p;
    p += *p + 1;
  }
  // The buffer only grows. A smaller hull reuses the old block, and edge_capacity keeps the true
  // allocated size for the later dFree.
  if (total > edge_capacity) {
    if (edges != nullptr) dFree(edges, edge_capacity * 2 * sizeof(uint32_t));
    edges = static_cast<uint32_t *>(dAlloc(total * 2 * sizeof(uint32_t)));
    // Capacity goes to 0 on failure so that the destructor and the next rebuild see a state that
    // matches the null pointer.
    edge_capacity = edges != nullptr ? total : 0;
    if (edges == nullptr) return;  // no edge axes without memory
  }
  p = polygons;
  for (uint32_t i = 0; i < plane_count; ++i) {
    const uint32_t n = *p;
    for (uint32_t k = 0; k < n; ++k) {
      // The modulo closes the polygon by joining its last vertex to the first.
      uint32_t a = p[1 + k], b = p[1 + (k + 1) % n];
      // Neighbouring faces usually walk a shared edge in opposite directions. Sorting the two
      // indices makes 3-7 and 7-3 the same pair, so the search below finds the duplicate.
      if (a > b) std::swap(a, b);
      bool seen = false;
      for (uint32_t e = 0; e < edge_count && !seen; ++e)
        seen = edges[2 * e] == a && edges[2 * e + 1] == b;
      if (!seen) {
        edges[2 * edge_count] = a;
        edges[2 * edge_count + 1] = b;
        ++edge_count;
      }
    }
    p += n + 1;
  }
}

//---------------------------------------------------------------- helpers

uint32_t zel::convexSupportVertex(const dxConvex *g, const dScalar *v) {
  dVec3 l;
  // Turning the direction into the hull's frame once avoids transforming every point. The geom's
  // position adds the same amount to each dot product, so it can be left out.
  mul1_331(l, g->pose->R, v);
  uint32_t best = 0;
  dScalar bestDot = -dInfinity;
  for (uint32_t j = 0; j < g->point_count; ++j) {
    const dScalar d = dot3(l, pointOf(g, j));
    // The strict comparison keeps the lowest index on ties, and index 0 is returned when there are
    // no points.
    if (d > bestDot) {
      bestDot = d;
      best = j;
    }
  }
  return best;
}

// Picks the face by the largest dot product between its local normal and the direction turned into
// the hull's frame. Plane normals are used as given, so they need unit length for the comparison
// to be by angle. Ties keep the lower index.
uint32_t zel::convexSupportFace(const dxConvex *g, const dScalar *v) {
  dVec3 n = {v[0], v[1], v[2], 0};
  dNormalize3(n);
  dVec3 l;
  mul1_331(l, g->pose->R, n);
  uint32_t best = 0;
  dScalar bestDot = -dInfinity;
  for (uint32_t i = 0; i < g->plane_count; ++i) {
    const dScalar d = dot3(l, planeOf(g, i));
    if (d > bestDot) {
      bestDot = d;
      best = i;
    }
  }
  return best;
}

// Tests the point in the hull's frame against each plane and stops at the first one it exceeds by
// more than tol. A hull with no planes contains every point.
bool zel::convexContainsPoint(const dxConvex *g, const dScalar *p, dScalar tol) {
  dVec3 l;
  toLocal(g, p, l);
  for (uint32_t i = 0; i < g->plane_count; ++i) {
    const dScalar *pl = planeOf(g, i);
    if (dot3(pl, l) - pl[3] > tol) return false;
  }
  return true;
}

namespace {

// Least and greatest of N·q - D over the world points q of g.
void projectOnPlane(const dxConvex *g, const dScalar *N, dScalar D, dScalar *mn, dScalar *mx) {
  *mn = dInfinity;
  *mx = -dInfinity;
  // An empty hull leaves the least at +infinity and the greatest at -infinity. The hull-hull
  // collider rules that out before it gets here.
  for (uint32_t j = 0; j < g->point_count; ++j) {
    dVec3 q;
    worldPoint(g, j, q);
    const dScalar r = dot3(N, q) - D;
    if (r < *mn) *mn = r;
    if (r > *mx) *mx = r;
  }
}

// Where segment ab crosses the plane n·x = d, when it does within the segment.
bool segmentPlaneHit(const dScalar *a, const dScalar *b, const dScalar *n, dScalar d,
                     dScalar *out) {
  dVec3 ab;
  sub3(ab, b, a);
  // A segment parallel to the plane divides by zero and gives an infinity or a NaN. The negated
  // range test below rejects both, whereas testing t < 0 or t > 1 would let a NaN through.
  const dScalar t = (d - dot3(n, a)) / dot3(n, ab);
  if (!(t >= 0 && t <= 1)) return false;
  copy3(out, a);
  addScaled3(out, ab, t);
  return true;
}

inline dScalar clamp01(dScalar v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Closest points c1 on p1q1 and c2 on p2q2; returns the squared distance.
dScalar segmentSegmentClosest(const dScalar *p1, const dScalar *q1, const dScalar *p2,
                              const dScalar *q2, dScalar *c1, dScalar *c2) {
  dVec3 d1, d2, r;
  sub3(d1, q1, p1);
  sub3(d2, q2, p2);
  sub3(r, p1, p2);
  // a and e are squared lengths, so the kEps tests below treat a segment as a point when its
  // squared length is at most kEps.
  const dScalar a = dot3(d1, d1), e = dot3(d2, d2), f = dot3(d2, r);
  dScalar s, t;
  if (a <= kEps && e <= kEps) {
    s = t = 0;
  } else if (a <= kEps) {
    s = 0;
    t = clamp01(f / e);
  } else {
    const dScalar c = dot3(d1, r);
    if (e <= kEps) {
      t = 0;
      s = clamp01(-c / a);
    } else {
      const dScalar b = dot3(d1, d2);
      const dScalar denom = a * e - b * b;
      // For nearly all inputs this is the closest point of the infinite lines, clamped to the
      // first segment. A zero denom means parallel segments, where any s will do as a start, and 0
      // is taken.
      s = denom != 0 ? clamp01((b * f - c * e) / denom) : 0;
      // t follows from s. If it falls outside the second segment it is clamped to an end and s is
      // solved again for that end. For (0,0,0)-(2,0,0) and (3,1,0)-(3,3,0), s clamps to 1 and tnum
      // is -2, so t becomes 0 and s is again 1, which gives a squared distance of 2.
      const dScalar tnum = b * s + f;
      if (tnum < 0) {
        t = 0;
        s = clamp01(-c / a);
      } else if (tnum > e) {
        t = 1;
        s = clamp01((b - c) / a);
      } else {
        t = tnum / e;
      }
    }
  }
  copy3(c1, p1);
  addScaled3(c1, d1, s);
  copy3(c2, p2);
  addScaled3(c2, d2, t);
  dVec3 w;
  sub3(w, c2, c1);
  return dot3(w, w);
}

}  // namespace

//---------------------------------------------------------------- convex-plane

int zel::collideConvexPlane(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact,
                            int stride) {
  const dxConvex *g = static_cast<dxConvex *>(o1);
  const dxPlane *pl = static_cast<dxPlane *>(o2);
  if (g->point_count == 0) return 0;
  const int maxc = flags & 0xFFFF;
  int n = 0;
  // These flags record on which sides of the plane hull points were seen. Contacts count only if
  // the hull straddles the plane or touches it, so a hull wholly beneath the plane reports
  // nothing.
  bool below = false, above = false, on = false;
  for (uint32_t j = 0; j < g->point_count; ++j) {
    dVec3 q;
    worldPoint(g, j, q);
    const dScalar r = dot3(pl->p, q) - pl->p[3];
    // r is the signed height over the plane, so a point 0.5 below gives depth 0.5 and a point
    // exactly on it gives a contact of depth 0.
    if (r <= 0 && n < maxc) {
      writeContact(contactAt(contact, n, stride), q, pl->p, -r, o1, o2);
      ++n;
    }
    if (r < 0) below = true;
    else if (r > 0) above = true;
    else on = true;
    // A full contact buffer alone can't end the loop. The points seen so far may all lie below,
    // and the verdict still needs one above or on the plane.
    if (n >= maxc && ((below && above) || on)) break;
  }
  // Contacts already written are dropped by returning 0 when the hull turns out not to cross the
  // plane.
  return ((below && above) || on) ? n : 0;
}

//---------------------------------------------------------------- sphere-convex

namespace {

// Whether centre c projects into the face polygon; if not, the closest point
// of the first edge it lies outside of.
bool sphereFaceTest(const dxConvex *g, const uint32_t *poly, const dScalar *N, const dScalar *c,
                    dScalar *boundary) {
  const uint32_t n = poly[0];
  // A face without vertices has no border to fall outside of, so it accepts every centre.
  if (n == 0) return true;
  dVec3 A, B;
  // Starting from the last vertex makes the first pass handle the closing edge.
  worldPoint(g, poly[n], A);
  for (uint32_t k = 0; k < n; ++k) {
    worldPoint(g, poly[1 + k], B);
    dVec3 E, EN, CA;
    sub3(E, B, A);
    // With vertices running counter-clockwise as seen against N, E x N points out of the polygon,
    // so a positive dot product below puts the centre beyond this edge. The winding of the
    // caller's polygons therefore matters.
    cross3(EN, E, N);
    sub3(CA, c, A);
    if (dot3(EN, CA) > 0) {
      const dScalar ee = dot3(E, E);
      // t is the centre's position along the edge, clamped to its ends by the branches below. An
      // edge of zero length uses its first point.
      const dScalar t = ee != 0 ? dot3(E, CA) / ee : 0;
      if (t <= 0) copy3(boundary, A);
      else if (t >= 1) copy3(boundary, B);
      else {
        copy3(boundary, A);
        addScaled3(boundary, E, t);
      }
      return false;
    }
    copy3(A, B);
  }
  return true;
}

}  // namespace

// Reports at most one contact, in the first slot, and does not read flags. A centre outside some
// face is handled within the loop, by face or by edge. A centre outside none is resolved after it,
// through the nearest face.
int zel::collideSphereConvex(dxGeom *o1, dxGeom *o2, int, dContactPoint *contact, int) {
  const dxSphere *s = static_cast<dxSphere *>(o1);
  const dxConvex *g = static_cast<dxConvex *>(o2);
  if (g->plane_count == 0) return 0;
  const dScalar *c = s->pose->pos;
  const dScalar rho = s->radius;
  bool allBelow = true;
  dScalar best = dInfinity;
  uint32_t bestFace = 0;
  dVec3 rel;
  sub3(rel, c, g->pose->pos);
  const uint32_t *poly = g->polygons;
  // poly advances together with i so that it stays on the run of face i without a fresh walk from
  // the start.
  for (uint32_t i = 0; i < g->plane_count; ++i, poly += *poly + 1) {
    const dScalar *pl = planeOf(g, i);
    dVec3 N;
    mul0_331(N, g->pose->R, pl);
    // h is the signed distance of the centre from the face plane, given a unit plane normal.
    // Offsets are relative to the geom's position, which is why rel is used and not c.
    const dScalar h = dot3(N, rel) - pl[3];
    if (h > 0) {
      allBelow = false;
      // A plane at least a radius away can't be touched, but other faces may still be, so the loop
      // goes on.
      if (h < rho) {
        dVec3 e;
        if (sphereFaceTest(g, poly, N, c, e)) {
          dVec3 pos;
          copy3(pos, c);
          // The contact is the sphere's deepest point. With radius 1 and the centre 0.6 above the
          // face, it lies 0.4 beneath the face and the depth is 0.4.
          addScaled3(pos, N, -rho);
          writeContact(contact, pos, N, rho - h, o1, o2);
          return 1;
        }
        dVec3 ce;
        sub3(ce, c, e);
        const dScalar d2 = dot3(ce, ce);
        if (d2 < rho * rho) {
          const dScalar d = std::sqrt(d2);
          dVec3 normal, pos;
          // A centre lying exactly on the edge gives no direction to normalise, so the face normal
          // stands in.
          if (d > 0) scale3(normal, ce, 1 / d);
          else copy3(normal, N);
          copy3(pos, c);
          addScaled3(pos, normal, -rho);
          writeContact(contact, pos, normal, rho - d, o1, o2);
          return 1;
        }
      }
    } else if (allBelow && std::fabs(h) < best) {
      // Once a face has the centre outside it, the nearest-face record is no longer needed, so it
      // is kept only while allBelow holds.
      best = std::fabs(h);
      bestFace = i;
    }
  }
  if (!allBelow) return 0;
  dVec3 N;
  mul0_331(N, g->pose->R, planeOf(g, bestFace));
  // The centre is inside, so the sphere must travel back to the face and then a full radius
  // further. With radius 1 and the nearest face 0.2 away, the depth is 1.2. The contact sits at
  // the centre itself.
  writeContact(contact, c, N, rho + best, o1, o2);
  return 1;
}

//---------------------------------------------------------------- ray-convex

int zel::collideRayConvex(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int) {
  const dxRay *ray = static_cast<dxRay *>(o1);
  const dxConvex *g = static_cast<dxConvex *>(o2);
  // These fields are filled before any test, so the first slot is changed even when 0 is returned.
  contact->g1 = o1;
  contact->g2 = o2;
  contact->side1 = -1;
  contact->side2 = -1;
  contact->depth = dInfinity;
  // Start and direction in the hull's frame.
  dVec3 S, u;
  toLocal(g, ray->pose->pos, S);
  // The ray points along its local z axis, which is the third column of the rotation.
  const dVec3 dirWorld = {ray->pose->R[2], ray->pose->R[6], ray->pose->R[10], 0};
  mul1_331(u, g->pose->R, dirWorld);
  bool outside = false;
  for (uint32_t i = 0; i < g->plane_count && !outside; ++i) {
    const dScalar *pl = planeOf(g, i);
    // A start exactly on a face plane counts as outside.
    outside = dot3(pl, S) - pl[3] >= 0;
  }
  const bool firstFace = (static_cast<uint32_t>(flags) & 0x80000000u) != 0;
  int hitFace = -1;
  dScalar hitT = dInfinity;
  for (uint32_t i = 0; i < g->plane_count; ++i) {
    const dScalar *pl = planeOf(g, i);
    const dScalar nu = dot3(pl, u);
    // From outside, only faces turned against the ray can be entered, and from inside only those
    // turned along it can be left. The kEps margin also drops near-parallel faces before the
    // division by nu.
    if (outside ? !(nu < -kEps) : !(nu > kEps)) continue;
    const dScalar t = (pl[3] - dot3(pl, S)) / nu;
    // Hits behind the start, beyond the ray's length or no nearer than the current best are
    // skipped, and the negated form also skips a NaN.
    if (!(t >= 0 && t <= ray->length) || !(t < hitT)) continue;
    dVec3 x;
    copy3(x, S);
    addScaled3(x, u, t);
    bool inside = true;
    for (uint32_t m = 0; m < g->plane_count && inside; ++m) {
      // The hit lies on plane i by construction, so testing that plane again could only add
      // rounding error.
      if (m == i) continue;
      const dScalar *pm = planeOf(g, m);
      inside = dot3(pm, x) - pm[3] <= kEps;
    }
    if (!inside) continue;
    hitFace = static_cast<int>(i);
    hitT = t;
    if (firstFace) break;
  }
  if (hitFace < 0) return 0;
  const dScalar *S0 = ray->pose->pos;
  // t was found in the hull's frame, but rotation and translation keep lengths, so it applies
  // unchanged along the world ray.
  for (int k = 0; k < 3; ++k) contact->pos[k] = S0[k] + hitT * dirWorld[k];
  mul0_331(contact->normal, g->pose->R, planeOf(g, static_cast<uint32_t>(hitFace)));
  // From inside, the outward normal would point along the ray, so it is flipped to face the start.
  if (!outside) scaleInPlace3(contact->normal, -1);
  // For a ray the depth field carries the distance from its start to the hit.
  contact->depth = hitT;
  return hitT <= ray->length ? 1 : 0;
}

//---------------------------------------------------------------- convex-convex

namespace {

// Tells which kind of axis holds the smallest overlap so far, and so whether contacts come from
// clipping two faces or from the closest points of two edges.
enum class SepKind { None, Face, Edge };

// Shared by the three axis tests, so later tests only replace a result they improve on. direction
// is set by the caller from the centre of A to that of B. It steers the choice of support points
// and faces and is not the winning axis.
struct Separation {
  dScalar best = dInfinity;
  SepKind kind = SepKind::None;
  dVec3 direction;
  dVec3 e1a, e1b, e2a, e2b;  // the edges of an edge separation, world
};

// Face axes of X; false when one separates X from Y.
bool testConvexFaces(const dxConvex *X, const dxConvex *Y, Separation &sep) {
  for (uint32_t i = 0; i < X->plane_count; ++i) {
    const dScalar *pl = planeOf(X, i);
    dVec3 N;
    mul0_331(N, X->pose->R, pl);
    N[3] = 0;
    dNormalize3(N);
    // D places the face plane at 0 on the axis, so X should reach from some negative value up to
    // about 0.
    const dScalar D = dot3(N, X->pose->pos) + pl[3];
    dScalar minX, maxX, minY, maxY;
    projectOnPlane(X, N, D, &minX, &maxX);
    projectOnPlane(Y, N, D, &minY, &maxY);
    if (minX > maxY || minY > maxX) return false;
    // Only axes whose face plane is reached by both sides of Y become candidates. If X spans -2..0
    // and Y spans -0.3..1.7, the overlap is 0 - (-0.3) = 0.3. Other axes can still separate the
    // hulls through the test above.
    if (maxY * minY <= 0) {
      const dScalar overlap = std::fmin(maxY, maxX) - std::fmax(minX, minY);
      if (std::fabs(sep.best) > std::fabs(overlap)) {
        sep.best = overlap;
        sep.kind = SepKind::Face;
      }
    }
  }
  return true;
}

// Axes across the edges that meet at the two support points.
bool testConvexEdges(const dxConvex *A, const dxConvex *B, Separation &sep) {
  const uint32_t a = convexSupportVertex(A, sep.direction);
  dVec3 back;
  scale3(back, sep.direction, -1);
  const uint32_t b = convexSupportVertex(B, back);
  for (uint32_t i = 0; i < A->edge_count; ++i) {
    const uint32_t *ea = A->edges + 2 * i;
    // Only edges touching the support vertex of each hull are paired, which keeps the number of
    // cross products far below all edges times all edges.
    if (ea[0] != a && ea[1] != a) continue;
    dVec3 l1, E1;
    sub3(l1, pointOf(A, ea[1]), pointOf(A, ea[0]));
    mul0_331(E1, A->pose->R, l1);
    for (uint32_t j = 0; j < B->edge_count; ++j) {
      const uint32_t *eb = B->edges + 2 * j;
      if (eb[0] != b && eb[1] != b) continue;
      dVec3 l2, E2, L;
      sub3(l2, pointOf(B, eb[1]), pointOf(B, eb[0]));
      mul0_331(E2, B->pose->R, l2);
      cross3(L, E1, E2);
      // Near-parallel edges have a cross product close to zero, which gives no usable axis.
      if (dot3(L, L) < kEps) continue;
      L[3] = 0;
      dNormalize3(L);
      dScalar minA, maxA, minB, maxB;
      projectOnPlane(A, L, 0, &minA, &maxA);
      projectOnPlane(B, L, 0, &minB, &maxB);
      if (minA > maxB || minB > maxA) return false;
      const dScalar overlap = std::fmin(maxB, maxA) - std::fmax(minA, minB);
      // The kEps margin lets a face axis win a near tie, and with it the clipping that can yield
      // several contacts.
      if (std::fabs(sep.best) > std::fabs(overlap) + kEps) {
        sep.best = overlap;
        sep.kind = SepKind::Edge;
        worldPoint(A, ea[0], sep.e1a);
        worldPoint(A, ea[1], sep.e1b);
        worldPoint(B, eb[0], sep.e2a);
        worldPoint(B, eb[1], sep.e2b);
      }
    }
  }
  return true;
}

// Point x (in g's frame) inside every face of g but `except`; strictly
// inside when `strict`.
bool insideAllLocal(const dxConvex *g, const dScalar *x, bool strict, uint32_t except = ~0u) {
  for (uint32_t m = 0; m < g->plane_count; ++m) {
    if (m == except) continue;
    const dScalar *pm = planeOf(g, m);
    const dScalar s = dot3(pm, x) - pm[3];
    if (strict ? !(s < 0) : !(s <= 0)) return false;
  }
  return true;
}

// Builds contacts between the face of A that looks most along the centre direction and the face of
// B that looks most against it. Depth is measured below A's face plane, and the normals are that
// face's normal reversed, pointing towards A. The first pass takes points of B's face inside A,
// the second points of A's face inside B.
int clipFaces(dxConvex *A, dxConvex *B, const Separation &sep, int flags, dContactPoint *contact,
              int stride) {
  const int maxc = flags & 0xFFFF;
  if (maxc <= 0) return 0;
  const uint32_t f = convexSupportFace(A, sep.direction);
  dVec3 back;
  scale3(back, sep.direction, -1);
  const uint32_t k = convexSupportFace(B, back);
  dVec3 N;
  mul0_331(N, A->pose->R, planeOf(A, f));
  N[3] = 0;
  dNormalize3(N);
  const dScalar D = dot3(N, A->pose->pos) + planeOf(A, f)[3];
  dVec3 minusN;
  scale3(minusN, N, -1);
  int n = 0;
  auto emit = [&](const dScalar *q, dScalar depth) {
    writeContact(contactAt(contact, n, stride), q, minusN, depth, A, B);
    // Returns true once the buffer is full, and each caller then returns n at once.
    return ++n >= maxc;
  };

  // Incident polygon clipped by A.
  const uint32_t *pk = polygonOf(B, k);
  const uint32_t nk = pk[0];
  for (uint32_t j = 0; j < nk; ++j) {
    dVec3 wj, wn, lj, ln;
    worldPoint(B, pk[1 + j], wj);
    worldPoint(B, pk[1 + (j + 1) % nk], wn);
    toLocal(A, wj, lj);
    toLocal(A, wn, ln);
    for (uint32_t m = 0; m < A->plane_count; ++m) {
      const dScalar *pm = planeOf(A, m);
      const dScalar sP = dot3(pm, lj) - pm[3], sN = dot3(pm, ln) - pm[3];
      dVec3 x;
      // The product is negative only if the edge's ends lie strictly on opposite sides. An end
      // exactly on the plane is left to the vertex test below, so it isn't emitted twice.
      if (sP * sN < 0 && segmentPlaneHit(lj, ln, pm, pm[3], x) && insideAllLocal(A, x, false)) {
        dVec3 q;
        mul0_331(q, A->pose->R, x);
        addTo3(q, A->pose->pos);
        const dScalar depth = D - dot3(N, q);
        if (depth > 0 && emit(q, depth)) return n;
      }
    }
    if (insideAllLocal(A, lj, false)) {
      const dScalar depth = D - dot3(N, wj);
      if (depth > 0 && emit(wj, depth)) return n;
    }
  }

  // Reference polygon projected onto the incident plane, kept inside B.
  dVec3 N2;
  mul0_331(N2, B->pose->R, planeOf(B, k));
  N2[3] = 0;
  dNormalize3(N2);
  const dScalar D2 = dot3(N2, B->pose->pos) + planeOf(B, k)[3];
  const uint32_t *pf = polygonOf(A, f);
  for (uint32_t j = 0; j < pf[0]; ++j) {
    dVec3 q;
    worldPoint(A, pf[1 + j], q);
    // Moves the vertex along B's face normal until it lies on B's face plane.
    addScaled3(q, N2, D2 - dot3(N2, q));
    dVec3 lq;
    toLocal(B, q, lq);
    // The projected point lies on the incident face by construction: only
    // B's other faces can reject it.
    if (!insideAllLocal(B, lq, true, k)) continue;
    bool dup = false;
    for (int c = 0; c < n && !dup; ++c) {
      const dScalar *p = contactAt(contact, c, stride)->pos;
      // The comparison is exact, so only bitwise-equal coordinates, or zeros of either sign, are
      // merged. Nearly equal points remain separate contacts.
      dup = p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
    }
    if (dup) continue;
    const dScalar depth = D - dot3(N, q);
    if (depth > 0 && emit(q, depth)) return n;
  }
  return n;
}

}  // namespace

// The axis tests run in order and stop at the first separating axis. Faces go first, so edge axes
// have to beat the best face overlap.
int zel::collideConvexConvex(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact,
                             int stride) {
  dxConvex *A = static_cast<dxConvex *>(o1);
  dxConvex *B = static_cast<dxConvex *>(o2);
  // Empty hulls are turned away early because projections and support searches need at least one
  // point and one face.
  if (A->plane_count == 0 || B->plane_count == 0 || A->point_count == 0 || B->point_count == 0)
    return 0;
  if ((flags & 0xFFFF) == 0) return 0;
  Separation sep;
  sub3(sep.direction, B->pose->pos, A->pose->pos);
  sep.direction[3] = 0;
  if (!testConvexFaces(A, B, sep) || !testConvexFaces(B, A, sep) || !testConvexEdges(A, B, sep))
    return 0;
  if (sep.kind == SepKind::Face) return clipFaces(A, B, sep, flags, contact, stride);
  if (sep.kind == SepKind::Edge) {
    dVec3 c1, c2;
    const dScalar d2 = segmentSegmentClosest(sep.e1a, sep.e1b, sep.e2a, sep.e2b, c1, c2);
    dVec3 normal;
    // In overlapping hulls the edge of A has passed beyond the edge of B, so the line from c1 to
    // c2 leads back towards A.
    sub3(normal, c2, c1);
    normal[3] = 0;
    dNormalize3(normal);
    writeContact(contact, c1, normal, std::sqrt(d2), o1, o2);
    return 1;
  }
  return 0;
}

//---------------------------------------------------------------- C interface

extern "C" ZEL_API dGeomID dCreateConvex(dSpaceID space, const dScalar *planes,
                                         unsigned int plane_count, const dScalar *points,
                                         unsigned int point_count, const unsigned int *polygons) {
  return geomNew<dxConvex>(space, planes, plane_count, points, point_count, polygons);
}

extern "C" ZEL_API void dGeomSetConvex(dGeomID g, const dScalar *planes, unsigned int plane_count,
                                       const dScalar *points, unsigned int point_count,
                                       const unsigned int *polygons) {
  dxConvex *c = geomAs<dxConvex>(g);
  // geomAs can yield null, and the call then does nothing.
  if (c != nullptr) c->setArrays(planes, plane_count, points, point_count, polygons);
}
