// miniZEL: geometry of the primitive colliders (see primitive_math.h).
#include "collision/shapes/primitive_math.h"

#include <algorithm>

#include "core/vecops.h"
#include "core/zelmath_internal.h"

namespace zel {

namespace {

// Clears the padding components too. The geoms and sides stay unset; the pair colliders fill them
// in afterwards.
inline void writeContact(dContactPoint *c, const dScalar *pos, const dScalar *normal,
                         dScalar depth) {
  copy3(c->pos, pos);
  c->pos[3] = 0;
  copy3(c->normal, normal);
  c->normal[3] = 0;
  c->depth = depth;
}

// Column k of a padded rotation.
inline void column(dScalar *out, const dScalar *R, int k) {
  out[0] = R[k];
  out[1] = R[4 + k];
  out[2] = R[8 + k];
}

}  // namespace

// The normal points from the second sphere to the first. Capsule colliders reuse this with the
// closest points of their segments as centres, and a radius of 0 stands for a bare point.
int contactSpheres(const dScalar *p1, dScalar r1, const dScalar *p2, dScalar r2,
                   dContactPoint *c) {
  dVec3 diff = {0, 0, 0, 0};
  sub3(diff, p1, p2);
  // Most pairs a space hands over are apart: decide that without a root.
  const dScalar d2 = lengthSq3(diff), reach = r1 + r2;
  if (d2 > reach * reach) return 0;
  const dScalar d = std::sqrt(d2);
  // Rounding in the squares can let a pair through the first test; this one keeps the depth from
  // going negative.
  if (d > reach) return 0;
  // Coincident centres give no direction and would divide by zero, so x is taken as the normal and
  // the depth is the full sum of the radii.
  if (d <= 0) {
    const dVec3 x = {1, 0, 0, 0};
    writeContact(c, p1, x, r1 + r2);
    return 1;
  }
  dVec3 n = {0, 0, 0, 0}, pos = {0, 0, 0, 0};
  scale3(n, diff, 1 / d);
  copy3(pos, p1);
  // Halfway between the two surfaces. With p1 at x = 0, r1 = 2, p2 at x = 4 and r2 = 3, n is -x
  // and the offset is (3 - 2 - 4) / 2 = -1.5, so the contact lies at x = 1.5, between the surfaces
  // at 1 and 2.
  addScaled3(pos, n, (r2 - r1 - d) * dScalar(0.5));
  writeContact(c, pos, n, r1 + r2 - d);
  return 1;
}

// Cheap sign tests settle end point pairs first, then an end point against an interior, and the
// two interiors last. The outputs must not overlap the inputs, because the last stage writes
// candidates while it still reads the end points.
void closestLineSegmentPoints(const dScalar *a1, const dScalar *a2, const dScalar *b1,
                              const dScalar *b2, dScalar *on_a, dScalar *on_b) {
  dVec3 A = {0, 0, 0, 0}, B = {0, 0, 0, 0}, t = {0, 0, 0, 0};
  sub3(A, a2, a1);
  sub3(B, b2, b1);
  auto answer = [&](const dScalar *pa, const dScalar *pb) {
    copy3(on_a, pa);
    copy3(on_b, pb);
  };
  // End point pairs.
  sub3(t, b1, a1);
  const dScalar da1 = dot3(A, t), db1 = dot3(B, t);
  // The pair a1, b1 is closest when A leads away from b1 and B leads away from a1, so that sliding
  // along either segment cannot shorten the gap. The next three tests mirror this with the signs
  // turned for the far ends.
  if (da1 <= 0 && db1 >= 0) return answer(a1, b1);
  sub3(t, b2, a1);
  const dScalar da2 = dot3(A, t), db2 = dot3(B, t);
  if (da2 <= 0 && db2 <= 0) return answer(a1, b2);
  sub3(t, b1, a2);
  const dScalar da3 = dot3(A, t), db3 = dot3(B, t);
  if (da3 >= 0 && db3 >= 0) return answer(a2, b1);
  sub3(t, b2, a2);
  const dScalar da4 = dot3(A, t), db4 = dot3(B, t);
  if (da4 >= 0 && db4 <= 0) return answer(a2, b2);

  // An end point against the interior of the other segment.
  dVec3 q = {0, 0, 0, 0}, w = {0, 0, 0, 0};
  const dScalar la = dot3(A, A);
  // These signs put the foot of b1 within A, since da3 equals da1 - la. If A has no length, k is 0
  // / 0, the comparison on w fails and the tests against B decide instead.
  if (da1 >= 0 && da3 <= 0) {
    const dScalar k = da1 / la;
    sub3(w, b1, a1);
    addScaled3(w, A, -k);
    // B leads away from the foot, so no other point of B is nearer than b1. For b2 below the sign
    // is reversed, because B arrives there.
    if (dot3(B, w) >= 0) {
      copy3(q, a1);
      addScaled3(q, A, k);
      return answer(q, b1);
    }
  }
  if (da2 >= 0 && da4 <= 0) {
    const dScalar k = da2 / la;
    sub3(w, b2, a1);
    addScaled3(w, A, -k);
    if (dot3(B, w) <= 0) {
      copy3(q, a1);
      addScaled3(q, A, k);
      return answer(q, b2);
    }
  }
  const dScalar lb = dot3(B, B);
  if (db1 <= 0 && db2 >= 0) {
    // The minus is there because db1 was measured from a1 to b1, while k needs the offset of a1
    // from b1.
    const dScalar k = -db1 / lb;
    sub3(w, a1, b1);
    addScaled3(w, B, -k);
    if (dot3(A, w) >= 0) {
      copy3(q, b1);
      addScaled3(q, B, k);
      return answer(a1, q);
    }
  }
  if (db3 <= 0 && db4 >= 0) {
    const dScalar k = -db3 / lb;
    sub3(w, a2, b1);
    addScaled3(w, B, -k);
    if (dot3(A, w) <= 0) {
      copy3(q, b1);
      addScaled3(q, B, k);
      return answer(a2, q);
    }
  }

  // Interiors.
  const dScalar k = dot3(A, B);
  const dScalar det = la * lb - k * k;
  // Solves for the connecting line being perpendicular to both segments. A zero determinant makes
  // these infinite or NaN; the checks on det below keep such values from being used.
  const dScalar alpha = (lb * da1 - k * db1) / det;
  const dScalar beta = (k * da1 - la * db1) / det;
  // Below this the determinant (la lb sin^2 of the angle) is mostly rounding.
  const dScalar kNearlyParallel = dScalar(1e-5);
  // The limit scales with la * lb, so it depends on the angle and not on the lengths: sin^2 = 1e-5
  // is about 0.18 degrees.
  if (det > kNearlyParallel * la * lb && alpha >= 0 && alpha <= 1 && beta >= 0 && beta <= 1) {
    copy3(on_a, a1);
    addScaled3(on_a, A, alpha);
    copy3(on_b, b1);
    addScaled3(on_b, B, beta);
    return;
  }
  // Only nearly parallel segments get here: the region tests above decide
  // them by the sign of products that are zero in exact arithmetic, and the
  // interior solve divides by a determinant that is mostly rounding. A
  // closest pair of parallel segments always has an end point: take the best
  // of each end point against the other segment and of the interior solution
  // clamped to the segments.
  dScalar best = dInfinity;
  if (det > 0) {
    const dScalar ca = std::min(std::max(alpha, dScalar(0)), dScalar(1));
    const dScalar cb = std::min(std::max(beta, dScalar(0)), dScalar(1));
    // False for NaN, which passes through the clamps above because it is their first argument. The
    // end point candidates then decide alone.
    if (ca == ca && cb == cb) {
      copy3(on_a, a1);
      addScaled3(on_a, A, ca);
      copy3(on_b, b1);
      addScaled3(on_b, B, cb);
      sub3(w, on_a, on_b);
      best = dot3(w, w);
    }
  }
  const dScalar *ends[4] = {a1, a2, b1, b2};
  for (int e = 0; e < 4; ++e) {
    const bool on_first = e < 2;  // the end point belongs to segment A
    const dScalar *base = on_first ? b1 : a1;
    const dScalar *dir = on_first ? B : A;
    const dScalar len = on_first ? lb : la;
    sub3(w, ends[e], base);
    // A segment without length is represented by its base point, which avoids dividing by zero.
    dScalar u = len > 0 ? dot3(w, dir) / len : 0;
    u = std::min(std::max(u, dScalar(0)), dScalar(1));
    copy3(q, base);
    addScaled3(q, dir, u);
    sub3(w, ends[e], q);
    const dScalar d2 = dot3(w, w);
    if (d2 < best) {
      best = d2;
      copy3(on_first ? on_a : on_b, ends[e]);
      copy3(on_first ? on_b : on_a, q);
    }
  }
}

// The squared distance from the box along the segment s(t) = s1 + t (s2 - s1)
// is a sum over the box axes of quadratics that switch on and off where the
// segment crosses a face plane. Its slope is piecewise linear in t: walk from
// t = 0 over the crossings (the anchors) until the slope turns non-negative.
void closestSegmentBoxPoints(const dScalar *s1, const dScalar *s2, const dScalar *c,
                             const dScalar *R, const dScalar *sides, dScalar *on_segment,
                             dScalar *on_box) {
  dVec3 tmp = {0, 0, 0, 0};
  dScalar s[3], v[3], h[3], anchor[3];
  int region[3];
  bool flipped[3];
  sub3(tmp, s1, c);
  mul1_331(s, R, tmp);
  sub3(tmp, s2, s1);
  mul1_331(v, R, tmp);
  for (int i = 0; i < 3; ++i) {
    // Mirror the axis so that the segment runs towards +: it then meets the lower face before the
    // upper one, and region only has to count up from -1.
    flipped[i] = v[i] < 0;
    if (flipped[i]) {
      s[i] = -s[i];
      v[i] = -v[i];
    }
    h[i] = sides[i] * dScalar(0.5);
    // Along an axis with almost no motion the distance is constant, so it must not affect the
    // slope. Region 0 leaves it out of the sums and an anchor of 2 is never chosen as a crossing.
    if (v[i] > dScalar(1e-19)) {
      if (s[i] < -h[i]) {
        region[i] = -1;
        anchor[i] = (-h[i] - s[i]) / v[i];
      } else {
        region[i] = s[i] > h[i] ? 1 : 0;
        anchor[i] = (h[i] - s[i]) / v[i];
      }
    } else {
      region[i] = 0;
      anchor[i] = 2;  // beyond the segment
    }
  }

  // This is half the derivative of the squared distance. An axis outside its slab adds v^2 (t -
  // anchor), and one inside adds nothing. If the sum is not negative at t = 0, s1 is already the
  // nearest point.
  dScalar t = 0, slope = 0;
  for (int i = 0; i < 3; ++i)
    if (region[i] != 0) slope -= v[i] * v[i] * anchor[i];
  while (slope < 0) {
    dScalar next = 1;
    for (int i = 0; i < 3; ++i)
      if (anchor[i] > t && anchor[i] < 1 && anchor[i] < next) next = anchor[i];
    dScalar next_slope = 0;
    for (int i = 0; i < 3; ++i)
      if (region[i] != 0) next_slope += v[i] * v[i] * (next - anchor[i]);
    if (next_slope >= 0) {
      // The slope is linear between crossings, so its zero is found by interpolation. For half
      // side 1 and x going from -3 to 1, the slope is -8 at 0 and 0 at the crossing 0.5, which
      // gives t = 0.5, the point on the face.
      t -= slope * (next - t) / (next_slope - slope);
      break;
    }
    for (int i = 0; i < 3; ++i) {
      // Exact comparison works because next was copied from an anchor. Several axes can cross at
      // the same t, so all three are checked.
      if (anchor[i] == next) {
        ++region[i];
        anchor[i] = (h[i] - s[i]) / v[i];
      }
    }
    t = next;
    slope = next_slope;
    if (t >= 1) {
      t = 1;
      break;
    }
  }

  sub3(tmp, s2, s1);
  copy3(on_segment, s1);
  addScaled3(on_segment, tmp, t);
  dScalar q[3];
  for (int i = 0; i < 3; ++i) {
    dScalar x = s[i] + t * v[i];
    // Undo the mirroring before clamping, as R expects the box's own axes.
    if (flipped[i]) x = -x;
    q[i] = std::min(std::max(x, -h[i]), h[i]);
  }
  mul0_331(on_box, R, q);
  addTo3(on_box, c);
}

// Positive inside, zero on a face and negative outside. Inside, it is the distance to the nearest
// face: with half sides of 1, a point at x = 0.75 on the box's x axis gives 0.25.
dScalar boxPointDepth(const dScalar *c, const dScalar *R, const dScalar *sides, const dScalar *p) {
  dVec3 d = {0, 0, 0, 0};
  dScalar q[3];
  sub3(d, p, c);
  mul1_331(q, R, d);
  dScalar dist[6];
  bool inside = true;
  for (int i = 0; i < 3; ++i) {
    const dScalar h = sides[i] * dScalar(0.5);
    dist[2 * i] = h - q[i];
    dist[2 * i + 1] = h + q[i];
    inside = inside && dist[2 * i] >= 0 && dist[2 * i + 1] >= 0;
  }
  if (inside) {
    dScalar smallest = dScalar(4294967296.0);
    for (dScalar x : dist) smallest = std::min(smallest, x);
    return smallest;
  }
  dScalar largest = 0;
  for (dScalar x : dist) largest = std::max(largest, x);
  return -largest;
}

int boxPlaneContacts(const dScalar *p, const dScalar *R, const dScalar *sides,
                     const dScalar *plane, int max_contacts, dContactPoint *contacts,
                     int stride) {
  const dScalar *n = plane;
  dScalar A[3], B[3];
  for (int k = 0; k < 3; ++k) {
    // A[k] is the change in height above the plane along the whole edge k; its sign tells which
    // end is lower.
    A[k] = sides[k] * dot3_14(n, R + k);
    B[k] = std::fabs(A[k]);
  }
  // Depth of the deepest corner. A unit cube level with the plane z = 0 and centred at height 0.4
  // gives 0 + 0.5 - 0.4 = 0.1.
  const dScalar depth = plane[3] + (B[0] + B[1] + B[2]) * dScalar(0.5) - dot3(n, p);
  if (depth < 0) return 0;
  // The first record is written whatever the limit, so the caller must have room for at least one.
  const int maxc = std::min(max_contacts, 4);

  // The deepest corner, then its neighbours along the two edges that climb
  // least.
  dVec3 corner = {p[0], p[1], p[2], 0}, axis = {0, 0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    column(axis, R, k);
    addScaled3(corner, axis, (A[k] > 0 ? dScalar(-0.5) : dScalar(0.5)) * sides[k]);
  }
  dContactPoint *c0 = contactAt(contacts, 0, stride);
  writeContact(c0, corner, n, depth);
  if (maxc == 1) return 1;

  // Pick the two smallest climbs, the smallest first. The order matters: the loop below stops at
  // the first neighbour above the plane, and the second cannot then be below it.
  int first, second;
  if (B[0] < B[1]) {
    if (B[2] < B[0]) {
      first = 2;
      second = 0;
    } else {
      first = 0;
      second = B[1] < B[2] ? 1 : 2;
    }
  } else {
    if (B[2] < B[1]) {
      first = 2;
      second = 1;
    } else {
      first = 1;
      second = B[0] < B[2] ? 0 : 2;
    }
  }
  const int edges[2] = {first, second};
  for (int e = 0; e < 2; ++e) {
    const int k = edges[e];
    const dScalar d = depth - B[k];
    if (d < 0) return 1 + e;
    dVec3 v = {corner[0], corner[1], corner[2], 0};
    column(axis, R, k);
    // Crosses the full side, from the deepest corner to the other end of this edge.
    addScaled3(v, axis, A[k] > 0 ? sides[k] : -sides[k]);
    writeContact(contactAt(contacts, 1 + e, stride), v, n, d);
    if (maxc == 2) return 2;
  }
  if (maxc == 4) {
    const dContactPoint *c1 = contactAt(contacts, 1, stride);
    const dContactPoint *c2 = contactAt(contacts, 2, stride);
    // The fourth corner completes the parallelogram, and depth is linear over the face, so the
    // same sum serves both. Depths 0.5, 0.4 and 0.3 give 0.4 + 0.3 - 0.5 = 0.2. The first three
    // records must already be written.
    const dScalar d4 = c1->depth + c2->depth - c0->depth;
    if (d4 > 0) {
      dVec3 v = {0, 0, 0, 0};
      add3(v, c1->pos, c2->pos);
      subFrom3(v, c0->pos);
      writeContact(contactAt(contacts, 3, stride), v, n, d4);
      return 4;
    }
  }
  return 3;
}

// Clamping the centre to the box in the box's frame gives the nearest box point; if nothing was
// clamped, the centre is inside and needs a direction of its own.
int sphereBoxContact(const dScalar *centre, dScalar radius, const dScalar *p, const dScalar *R,
                     const dScalar *sides, dContactPoint *c) {
  dVec3 d = {0, 0, 0, 0};
  dScalar t[3], h[3];
  sub3(d, centre, p);
  mul1_331(t, R, d);
  bool clamped = false;
  for (int i = 0; i < 3; ++i) {
    h[i] = sides[i] * dScalar(0.5);
    if (t[i] < -h[i]) {
      t[i] = -h[i];
      clamped = true;
    } else if (t[i] > h[i]) {
      t[i] = h[i];
      clamped = true;
    }
  }
  if (!clamped) {
    // Inside (or on the surface): out through the nearest face.
    int axis = 0;
    dScalar nearest = h[0] - std::fabs(t[0]);
    for (int i = 1; i < 3; ++i) {
      const dScalar f = h[i] - std::fabs(t[i]);
      if (f < nearest) {
        nearest = f;
        axis = i;
      }
    }
    dVec3 n = {0, 0, 0, 0};
    column(n, R, axis);
    // A centre exactly in the middle leaves by the negative face.
    if (!(t[axis] > 0)) scaleInPlace3(n, -1);
    // The sphere has to travel to the face and then its own radius beyond: radius 0.5 with the
    // centre 0.25 inside gives 0.75.
    writeContact(c, centre, n, radius + nearest);
    return 1;
  }
  dVec3 q = {0, 0, 0, 0}, r = {0, 0, 0, 0};
  mul0_331(q, R, t);
  addTo3(q, p);
  sub3(r, centre, q);
  const dScalar depth = radius - length3(r);
  if (depth < 0) return 0;
  normalize3(r);
  writeContact(c, q, r, depth);
  return 1;
}

int spherePlaneContact(const dScalar *centre, dScalar radius, const dScalar *plane,
                       dContactPoint *c) {
  const dScalar depth = plane[3] - dot3(plane, centre) + radius;
  // Written in this form so that a NaN depth is rejected too; exact touching still counts as a
  // contact of depth 0.
  if (!(depth >= 0)) return 0;
  dVec3 pos = {centre[0], centre[1], centre[2], 0};
  // The sphere's lowest point along the normal. For the plane z = 0, radius 1 and centre height
  // 0.8, it lies at z = -0.2 with depth 0.2.
  addScaled3(pos, plane, -radius);
  writeContact(c, pos, plane, depth);
  return 1;
}

int capsuleSphereContact(const dScalar *p, const dScalar *axis, dScalar radius, dScalar h,
                         const dScalar *centre, dScalar sphere_radius, dContactPoint *c) {
  dVec3 d = {0, 0, 0, 0};
  sub3(d, centre, p);
  // The closest segment point is the projection held within the half length h; axis must be a unit
  // vector for t to be a distance.
  const dScalar t = std::min(std::max(dot3(axis, d), -h), h);
  dVec3 q = {p[0], p[1], p[2], 0};
  addScaled3(q, axis, t);
  return contactSpheres(q, radius, centre, sphere_radius, c);
}

int capsuleCapsuleContacts(const dScalar *p1, const dScalar *u1, dScalar r1, dScalar h1,
                           const dScalar *p2, const dScalar *u2_in, dScalar r2, dScalar h2,
                           int max_contacts, dContactPoint *contacts, int stride) {
  dVec3 u2 = {u2_in[0], u2_in[1], u2_in[2], 0};
  const dScalar k = dot3(u1, u2);
  dVec3 q1 = {0, 0, 0, 0}, q2 = {0, 0, 0, 0};
  // Points at parameter s along capsule 1 and the matching point on 2.
  auto pair = [&](dScalar s, dScalar A) {
    copy3(q1, p1);
    addScaled3(q1, u1, s);
    copy3(q2, p2);
    addScaled3(q2, u2, A + s);
  };
  // The axes are unit vectors, so this is sin^2 of their angle. Nearly parallel capsules can rest
  // along a line, where one contact would let them rock.
  if (1 - k * k < dScalar(0.00001)) {
    // A capsule is the same either way round, so turn the copy of the second axis to let one
    // parameter run along both.
    if (k < 0) scaleInPlace3(u2, -1);
    dVec3 d = {0, 0, 0, 0};
    sub3(d, p1, p2);
    const dScalar A = dot3(u1, d);
    // The stretch of capsule 1 that lies beside capsule 2, measured from p1. For h1 = 2, h2 = 1
    // and A = 0.5 it runs from -1.5 to 0.5.
    const dScalar hi = std::min(h1, h2 - A);
    const dScalar lo = std::max(-h2 - A, -h1);
    if (hi >= lo) {
      if (max_contacts >= 2 && hi > lo) {
        pair(lo, A);
        if (contactSpheres(q1, r1, q2, r2, contactAt(contacts, 0, stride))) {
          pair(hi, A);
          if (contactSpheres(q1, r1, q2, r2, contactAt(contacts, 1, stride))) return 2;
        }
      }
      // Used when one contact is wanted, the overlap is a single point or one of its ends does not
      // touch. It reuses record 0, replacing what the first end may have written.
      pair((hi + lo) * dScalar(0.5), A);
      return contactSpheres(q1, r1, q2, r2, contactAt(contacts, 0, stride));
    }
  }
  // Reached by capsules at an angle and by parallel ones that do not overlap lengthwise. The
  // second axis may have been turned above, which merely swaps b1 and b2.
  dVec3 a1 = {0, 0, 0, 0}, a2 = {0, 0, 0, 0}, b1 = {0, 0, 0, 0}, b2 = {0, 0, 0, 0};
  copy3(a1, p1);
  addScaled3(a1, u1, -h1);
  copy3(a2, p1);
  addScaled3(a2, u1, h1);
  copy3(b1, p2);
  addScaled3(b1, u2, -h2);
  copy3(b2, p2);
  addScaled3(b2, u2, h2);
  closestLineSegmentPoints(a1, a2, b1, b2, q1, q2);
  return contactSpheres(q1, r1, q2, r2, contactAt(contacts, 0, stride));
}

int capsulePlaneContacts(const dScalar *p, const dScalar *axis, dScalar radius, dScalar h,
                         const dScalar *plane, int max_contacts, dContactPoint *contacts,
                         int stride) {
  const dScalar *n = plane;
  // Take the lower end first: if it clears the plane, the other end does too and the routine can
  // return at once.
  const dScalar sign = dot3(n, axis) > 0 ? dScalar(-1) : dScalar(1);
  dVec3 e = {p[0], p[1], p[2], 0}, pos = {0, 0, 0, 0};
  addScaled3(e, axis, sign * h);
  const dScalar depth0 = plane[3] - dot3(n, e) + radius;
  if (!(depth0 >= 0)) return 0;
  copy3(pos, e);
  addScaled3(pos, n, -radius);
  writeContact(contactAt(contacts, 0, stride), pos, n, depth0);
  if (max_contacts <= 1) return 1;
  copy3(e, p);
  addScaled3(e, axis, -sign * h);
  const dScalar depth1 = plane[3] - dot3(n, e) + radius;
  if (!(depth1 >= 0)) return 1;
  copy3(pos, e);
  addScaled3(pos, n, -radius);
  writeContact(contactAt(contacts, 1, stride), pos, n, depth1);
  return 2;
}

// All four values are scaled together so that the plane keeps its points: (0, 0, 2, 4) becomes (0,
// 0, 1, 2). A normal of zero length cannot be scaled and is replaced by the plane x = 0.
void normalizePlane(dScalar *plane) {
  const dScalar s = plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2];
  if (s > 0) {
    const dScalar k = 1 / std::sqrt(s);
    for (int i = 0; i < 4; ++i) plane[i] *= k;
  } else {
    plane[0] = 1;
    plane[1] = plane[2] = plane[3] = 0;
  }
}

}  // namespace zel
