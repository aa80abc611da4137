// miniZEL: contacts of a flat-capped cylinder with spheres, planes and boxes.
#include "collision/shapes/cylinder_math.h"

#include <cmath>

#include "collision/collider.h"
#include "collision/shapes/box_box.h"
#include "core/vecops.h"

namespace zel {

namespace {

inline void axisOf(const dScalar *R, dScalar *a) {
  a[0] = R[2];
  a[1] = R[6];
  a[2] = R[10];
}

inline void columnOf(const dScalar *R, int k, dScalar *c) {
  c[0] = R[k];
  c[1] = R[4 + k];
  c[2] = R[8 + k];
}

// Normalise v in place; a vector too short to normalise becomes (1, 0, 0).
inline void normalizeOrX(dScalar *v) {
  const dScalar l2 = lengthSq3(v);
  if (l2 > 0) {
    const dScalar l = std::sqrt(l2);
    if (l > 0 && std::isfinite(1 / l)) {
      scaleInPlace3(v, 1 / l);
      return;
    }
  }
  set3(v, 1, 0, 0);
}

inline void setContact(dContactPoint *c, const dScalar *pos, const dScalar *normal,
                       dScalar depth) {
  copy3(c->pos, pos);
  copy3(c->normal, normal);
  c->depth = depth;
}

}  // namespace

void cylinderBounds(const dScalar *P, const dScalar *R, dScalar radius, dScalar length,
                    dScalar aabb[6]) {
  const dScalar a[3] = {R[2], R[6], R[10]};
  for (int i = 0; i < 3; ++i) {
    const dScalar across = 1 - a[i] * a[i];
    const dScalar h = std::fabs(a[i] * length * dScalar(0.5)) +
                      radius * std::sqrt(across > 0 ? across : dScalar(0));
    aabb[2 * i] = P[i] - h;
    aabb[2 * i + 1] = P[i] + h;
  }
}

// ------------------------------------------------------------ sphere

int cylinderSphereContact(const dScalar *P, const dScalar *R, dScalar r, dScalar L,
                          const dScalar *S, dScalar rs, dContactPoint *c) {
  dScalar a[3];
  axisOf(R, a);
  dScalar C1[3], C2[3];
  for (int k = 0; k < 3; ++k) {
    C1[k] = P[k] - dScalar(0.5) * L * a[k];
    C2[k] = P[k] + dScalar(0.5) * L * a[k];
  }
  // Height of the centre above the lower cap, and its offset from the axis.
  dScalar d[3];
  sub3(d, S, C1);
  const dScalar t = dot3(a, d);
  if (t < -rs || t > rs + L) return 0;
  dScalar Q[3], v[3];
  for (int k = 0; k < 3; ++k) Q[k] = C1[k] + t * a[k];
  sub3(v, Q, S);
  // v is across the axis by construction; what rounding leaves along the
  // axis would give a centre on the axis a direction along it.
  addScaled3(v, a, -dot3(a, v));
  const dScalar dist = length3(v);
  if (dist > rs + r) return 0;

  if (dist > r && (t < 0 || t > L)) {
    // Beyond a cap and outside the radius: the rim point nearest S.
    const dScalar *C = (t <= 0) ? C1 : C2;
    const dScalar e = (t <= 0) ? t : t - L;
    const dScalar gap = std::sqrt((dist - r) * (dist - r) + e * e);
    const dScalar depth = rs - gap;
    if (depth < 0) return 0;
    dScalar pos[3], n[3];
    for (int k = 0; k < 3; ++k) pos[k] = C[k] - v[k] / dist * r;
    sub3(n, pos, S);
    scaleInPlace3(n, 1 / gap);
    setContact(c, pos, n, depth);
    return 1;
  }
  if (t >= r - dist && r - dist <= L - t) {
    // The curved side is nearest. A centre on the axis has no direction to
    // the side: any direction across the axis is as good as another.
    const dScalar depth = rs + r - dist;
    if (depth < 0) return 0;
    dScalar n[3], pos[3];
    if (dist > 0) {
      scale3(n, v, 1 / dist);
    } else {
      dVec3 av = {a[0], a[1], a[2], 0}, pv, qv;
      dPlaneSpace(av, pv, qv);
      copy3(n, pv);
    }
    if (dist > rs + dScalar(0.0001)) {
      for (int k = 0; k < 3; ++k) pos[k] = S[k] + rs * n[k];
    } else {
      copy3(pos, Q);
    }
    setContact(c, pos, n, depth);
    return 1;
  }
  dScalar pos[3], n[3];
  if (t <= dScalar(0.5) * L) {
    // The lower cap.
    const dScalar depth = t + rs;
    if (depth < 0) return 0;
    for (int k = 0; k < 3; ++k) pos[k] = S[k] + rs * a[k];
    copy3(n, a);
    setContact(c, pos, n, depth);
  } else {
    // The upper cap.
    const dScalar depth = rs + L - t;
    if (depth < 0) return 0;
    for (int k = 0; k < 3; ++k) pos[k] = S[k] - rs * a[k];
    scale3(n, a, -1);
    setContact(c, pos, n, depth);
  }
  return 1;
}

// ------------------------------------------------------------ plane

int cylinderPlaneContacts(const dScalar *P, const dScalar *R, dScalar r, dScalar L,
                          const dScalar *plane, int max_contacts, dContactPoint *contacts,
                          int stride) {
  const int maxc = max_contacts & 0xffff;
  if (maxc < 1) return 0;
  dScalar a[3];
  axisOf(R, a);
  const dScalar *n = plane;
  const dScalar pd = plane[3];
  dScalar C1[3], C2[3];
  for (int k = 0; k < 3; ++k) {
    C1[k] = P[k] - dScalar(0.5) * L * a[k];
    C2[k] = P[k] + dScalar(0.5) * L * a[k];
  }
  const dScalar cosA = dot3(a, n);
  int count = 0;

  if (std::fabs(std::fabs(cosA) - 1) < dScalar(0.0001)) {
    // Axis along the normal: the lower cap lies flat; four rim points at
    // right angles stand for it.
    const dScalar dep1 = pd - dot3(n, C1), dep2 = pd - dot3(n, C2);
    const dScalar *cap;
    if (dep2 <= dep1) {
      if (dep1 < 0) return 0;
      cap = C1;
    } else {
      if (dep2 < 0) return 0;
      cap = C2;
    }
    dScalar h[3];
    copy3(h, a);
    if (std::fabs(a[0]) < dScalar(0.0001))
      h[0] += 1;
    else
      h[1] += 1;
    dScalar V1[3], V2[3];
    cross3(V1, h, a);
    normalizeOrX(V1);
    scaleInPlace3(V1, r);
    cross3(V2, V1, a);
    // V1 is across the unit axis: V2 has the same length r.
    const dScalar *dirs[4] = {V2, V2, V1, V1};
    const dScalar signs[4] = {1, -1, 1, -1};
    for (int i = 0; i < 4 && count < maxc; ++i) {
      dScalar pos[3];
      for (int k = 0; k < 3; ++k) pos[k] = cap[k] + signs[i] * dirs[i][k];
      const dScalar depth = pd - dot3(n, pos);
      if (depth > 0) setContact(contactAt(contacts, count++, stride), pos, n, depth);
    }
    return count;
  }

  // General case: the rim point of each cap farthest into the solid side.
  dScalar w[3];
  for (int k = 0; k < 3; ++k) w[k] = cosA * a[k] - n[k];
  normalizeOrX(w);
  scaleInPlace3(w, r);
  const dScalar *caps[2] = {C1, C2};
  for (int i = 0; i < 2 && count < maxc; ++i) {
    dScalar pos[3];
    add3(pos, caps[i], w);
    const dScalar depth = pd - dot3(n, pos);
    if (depth >= 0) setContact(contactAt(contacts, count++, stride), pos, n, depth);
  }
  return count;
}

// ------------------------------------------------------------ box

namespace {

// State of the cylinder-box separating-axis search.
struct CylBox {
  // inputs
  dScalar P[3], a[3], r, L;
  dScalar B[3], b[3][3], h[3];  // box centre, axes, half sides
  dScalar D[3];                 // P - B
  dScalar V[8][3];              // box corners (world)
  // best axis so far
  dScalar best;
  dScalar N[3];  // from the cylinder towards the box
  dScalar cylExtent, boxExtent;
  int index;
};

// Test the axis u: false when it separates the shapes; otherwise keep it if
// its penetration is the least so far. Projections are taken on u as given
// and scaled by 1 / |u| afterwards, so that the square roots do not wait on
// each other.
bool testAxis(CylBox &s, dScalar *u, int index) {
  const dScalar l2 = lengthSq3(u);
  if (!(l2 >= dScalar(1e-10))) return true;  // shorter than 1e-5: no direction
  // Half extent of the cylinder: r sin + (L/2) |cos| of the angle between u
  // and the axis. The sine comes from the cross product: sqrt(1 - cos^2)
  // turns the rounding of a cosine near 1 into an extent too large by some
  // 1e-4 r, so that a cylinder standing on a box would be seen sunk into it.
  dScalar au[3];
  cross3(au, s.a, u);
  const dScalar inv = 1 / std::sqrt(l2);
  dScalar sine = std::sqrt(lengthSq3(au)) * inv;
  if (sine > 1) sine = 1;
  const dScalar f = dot3(s.a, u) * inv;
  const dScalar cyl = s.r * sine + std::fabs(f * s.L * dScalar(0.5));
  const dScalar box = (s.h[0] * std::fabs(dot3(u, s.b[0])) + s.h[1] * std::fabs(dot3(u, s.b[1])) +
                       s.h[2] * std::fabs(dot3(u, s.b[2]))) *
                      inv;
  const dScalar ud = dot3(u, s.D) * inv;
  const dScalar sum = cyl + box;
  if (sum < std::fabs(ud)) return false;
  const dScalar pen = sum - std::fabs(ud);
  if (pen < s.best) {
    s.best = pen;
    scale3(s.N, u, ud > 0 ? -inv : inv);
    s.index = index;
    s.cylExtent = cyl;
    s.boxExtent = box;
  }
  return true;
}

// The axis across a box edge (from corner p along the unit direction e)
// through the point where the edge's line meets the plane of the cap centred
// at C; ae = a . e.
bool testEdgeCircleAxis(CylBox &s, const dScalar *C, const dScalar *p, const dScalar *e,
                        dScalar ae, int index) {
  if (std::fabs(ae) < dScalar(0.00001)) return true;
  dScalar cp[3];
  sub3(cp, C, p);
  const dScalar t = dot3(s.a, cp) / ae;
  dScalar cx[3], tmp[3], u[3];
  for (int k = 0; k < 3; ++k) cx[k] = C[k] - (p[k] + e[k] * t);
  cross3(tmp, cx, s.a);
  cross3(u, tmp, e);
  return testAxis(s, u, index);
}

// Clip the polygon (n points, 3 each) against m . x + h >= 0; returns the
// number written to out (capacity cap points).
int clipPolygonToPlane(const dScalar *in, int n, const dScalar *m, dScalar h, dScalar *out,
                       int cap) {
  int nout = 0;
  if (n < 1) return 0;
  const dScalar *prev = in + 3 * (n - 1);
  dScalar dprev = dot3(m, prev) + h;
  for (int i = 0; i < n; ++i) {
    const dScalar *cur = in + 3 * i;
    const dScalar dcur = dot3(m, cur) + h;
    // Edge prev -> cur: its start point, then the crossing.
    if (dprev >= 0 && nout < cap) {
      copy3(out + 3 * nout, prev);
      ++nout;
    }
    if (((dprev > 0 && dcur < 0) || (dprev < 0 && dcur > 0)) && nout < cap) {
      const dScalar t = dprev / (dprev - dcur);
      for (int k = 0; k < 3; ++k) out[3 * nout + k] = prev[k] + t * (cur[k] - prev[k]);
      ++nout;
    }
    prev = cur;
    dprev = dcur;
  }
  return nout;
}

int clipCylinderToBox(const CylBox &s, int maxc, dContactPoint *contacts, int stride) {
  // The side line of the cylinder nearest the box.
  dScalar np[3];
  const dScalar an = dot3(s.a, s.N);
  for (int k = 0; k < 3; ++k) np[k] = s.N[k] - s.a[k] * an;
  normalizeOrX(np);
  dScalar s0[3], s1[3];
  for (int k = 0; k < 3; ++k) {
    const dScalar E = s.P[k] + s.r * np[k];
    s0[k] = E + dScalar(0.5) * s.L * s.a[k] - s.B[k];
    s1[k] = E - dScalar(0.5) * s.L * s.a[k] - s.B[k];
  }
  // Keep the part of the segment inside the six slabs of the box.
  for (int plane = 0; plane < 6; ++plane) {
    const int axis = plane % 3;
    const dScalar sign = plane < 3 ? dScalar(1) : dScalar(-1);
    const dScalar d0 = sign * dot3(s.b[axis], s0) + s.h[axis];
    const dScalar d1 = sign * dot3(s.b[axis], s1) + s.h[axis];
    if (d0 < 0 && d1 < 0) return 0;
    // An end outside moves to the crossing (the other end may lie on the
    // plane itself, then it moves onto that end).
    if (d0 < 0) {
      const dScalar t = d0 / (d0 - d1);
      for (int k = 0; k < 3; ++k) s0[k] += t * (s1[k] - s0[k]);
    } else if (d1 < 0) {
      const dScalar t = d1 / (d1 - d0);
      for (int k = 0; k < 3; ++k) s1[k] += t * (s0[k] - s1[k]);
    }
  }
  dScalar depth0 = dot3(s.N, s0) + s.boxExtent;
  dScalar depth1 = dot3(s.N, s1) + s.boxExtent;
  if (depth0 < 0) depth0 = 0;
  if (depth1 < 0) depth1 = 0;
  dScalar normal[3];
  scale3(normal, s.N, -1);
  dScalar pos[3];
  add3(pos, s0, s.B);
  setContact(contactAt(contacts, 0, stride), pos, normal, depth0);
  if (maxc < 2) return 1;
  add3(pos, s1, s.B);
  setContact(contactAt(contacts, 1, stride), pos, normal, depth1);
  return 2;
}

int clipBoxToCylinder(const CylBox &s, const dScalar *R, int maxc, dContactPoint *contacts,
                      int stride) {
  // The cap facing the box.
  dScalar K[3];
  dScalar sigma;
  if (dot3(s.a, s.N) > 0) {
    for (int k = 0; k < 3; ++k) K[k] = s.P[k] + dScalar(0.5) * s.L * s.a[k];
    sigma = -1;
  } else {
    for (int k = 0; k < 3; ++k) K[k] = s.P[k] - dScalar(0.5) * s.L * s.a[k];
    sigma = 1;
  }
  // The box face most facing the cylinder (c) and its in-face axes (e, d).
  dScalar nb[3];
  for (int k = 0; k < 3; ++k) nb[k] = dot3(s.b[k], s.N);
  const dScalar x = std::fabs(nb[0]), y = std::fabs(nb[1]), z = std::fabs(nb[2]);
  int c, e, d;
  if (y > x) {
    if (z < x) {
      c = 1; e = 0; d = 2;
    } else if (z < y) {
      c = 1; e = 2; d = 0;
    } else {
      c = 2; e = 1; d = 0;
    }
  } else {
    if (z < y) {
      c = 0; e = 1; d = 2;
    } else if (z < x) {
      c = 0; e = 2; d = 1;
    } else {
      c = 2; e = 0; d = 1;
    }
  }
  dScalar F[3], E[3], Dd[3];
  const dScalar fs = (nb[c] > 0) ? -s.h[c] : s.h[c];
  for (int k = 0; k < 3; ++k) {
    F[k] = s.B[k] + fs * s.b[c][k];
    E[k] = s.h[e] * s.b[e][k];
    Dd[k] = s.h[d] * s.b[d][k];
  }
  // The face's corners in the cylinder's frame, relative to the cap centre.
  constexpr int kCap = 16;
  dScalar poly[3 * kCap], next[3 * kCap];
  const dScalar se[4] = {1, -1, -1, 1}, sd[4] = {-1, -1, 1, 1};
  for (int i = 0; i < 4; ++i) {
    dScalar w[3];
    for (int k = 0; k < 3; ++k) w[k] = F[k] + se[i] * E[k] + sd[i] * Dd[k] - K[k];
    mul1_331(poly + 3 * i, R, w);
  }
  int n = 4;
  // Below the cap plane, then inside an octagon around the cap circle.
  {
    const dScalar m[3] = {0, 0, sigma};
    n = clipPolygonToPlane(poly, n, m, 0, next, kCap);
    for (int i = 0; i < 3 * n; ++i) poly[i] = next[i];
  }
  // Inward normals of the octagon's sides, at pi/8 + k pi/4.
  static const dScalar kOctagon[8][3] = {
      {dScalar(-0.92387953251128674), dScalar(-0.38268343236508978), 0},
      {dScalar(-0.38268343236508978), dScalar(-0.92387953251128674), 0},
      {dScalar(0.38268343236508978), dScalar(-0.92387953251128674), 0},
      {dScalar(0.92387953251128674), dScalar(-0.38268343236508978), 0},
      {dScalar(0.92387953251128674), dScalar(0.38268343236508978), 0},
      {dScalar(0.38268343236508978), dScalar(0.92387953251128674), 0},
      {dScalar(-0.38268343236508978), dScalar(0.92387953251128674), 0},
      {dScalar(-0.92387953251128674), dScalar(0.38268343236508978), 0}};
  for (int k = 0; k < 8 && n > 0; ++k) {
    n = clipPolygonToPlane(poly, n, kOctagon[k], s.r, next, kCap);
    for (int i = 0; i < 3 * n; ++i) poly[i] = next[i];
  }
  dScalar normal[3];
  scale3(normal, s.N, -1);
  // The points below the box's face. When there are more than wanted, the
  // first ones in clip order would all lie on one side of the cap and let
  // the cylinder tip over the other side: keep the deepest and others spread
  // in angle around the cap instead.
  dScalar W[3 * kCap], dep[kCap], xy[2 * kCap];
  int count = 0;
  for (int i = 0; i < n; ++i) {
    dScalar *w = W + 3 * count, rel[3];
    mul0_331(w, R, poly + 3 * i);
    addTo3(w, K);
    sub3(rel, w, s.P);
    const dScalar depth = s.cylExtent - dot3(s.N, rel);
    if (depth > 0) {
      dep[count] = depth;
      xy[2 * count] = poly[3 * i];
      xy[2 * count + 1] = poly[3 * i + 1];
      ++count;
    }
  }
  if (count <= maxc) {
    for (int i = 0; i < count; ++i) setContact(contactAt(contacts, i, stride), W + 3 * i, normal, dep[i]);
    return count;
  }
  int i0 = 0;
  for (int i = 1; i < count; ++i)
    if (dep[i] > dep[i0]) i0 = i;
  int pick[kCap];
  selectSpreadPoints(count, xy, maxc, i0, pick);
  for (int i = 0; i < maxc; ++i)
    setContact(contactAt(contacts, i, stride), W + 3 * pick[i], normal, dep[pick[i]]);
  return maxc;
}

}  // namespace

int cylinderBoxContacts(const dScalar *P, const dScalar *R, dScalar radius, dScalar length,
                        const dScalar *B, const dScalar *Rb, const dScalar *sides,
                        int max_contacts, dContactPoint *contacts, int stride) {
  const int maxc = max_contacts & 0xffff;
  if (maxc < 1) return 0;
  CylBox s;
  copy3(s.P, P);
  axisOf(R, s.a);
  s.r = radius;
  s.L = length;
  copy3(s.B, B);
  for (int k = 0; k < 3; ++k) {
    columnOf(Rb, k, s.b[k]);
    s.h[k] = dScalar(0.5) * sides[k];
  }
  sub3(s.D, P, B);
  static const int kCorner[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, -1, -1}, {1, -1, -1},
                                    {1, 1, 1},   {1, -1, 1}, {-1, -1, 1},  {-1, 1, 1}};
  for (int v = 0; v < 8; ++v)
    for (int k = 0; k < 3; ++k)
      s.V[v][k] = B[k] + kCorner[v][0] * s.h[0] * s.b[0][k] + kCorner[v][1] * s.h[1] * s.b[1][k] +
                  kCorner[v][2] * s.h[2] * s.b[2][k];
  s.best = dInfinity;
  s.index = 0;
  zero3(s.N);
  s.cylExtent = s.boxExtent = 0;

  dScalar u[3];
  // Box faces, then the cylinder axis.
  for (int k = 0; k < 3; ++k) {
    copy3(u, s.b[k]);
    if (!testAxis(s, u, 1 + k)) return 0;
  }
  copy3(u, s.a);
  if (!testAxis(s, u, 4)) return 0;
  // Across the axis and each box edge direction.
  for (int k = 0; k < 3; ++k) {
    cross3(u, s.a, s.b[k]);
    if (lengthSq3(u) > dScalar(1e-6) && !testAxis(s, u, 5 + k)) return 0;
  }
  // From the axis towards each corner, across the axis.
  for (int v = 0; v < 8; ++v) {
    dScalar w[3], t[3];
    sub3(w, s.V[v], P);
    cross3(t, s.a, w);
    cross3(u, s.a, t);
    if (lengthSq3(u) > dScalar(1e-6) && !testAxis(s, u, 8 + v)) return 0;
  }
  // Each box edge against each cap's rim. An edge runs from its first corner
  // to its second along one box axis: the one where the corners differ, in
  // the direction of the second corner's sign.
  static const int kEdge[12][2] = {{1, 0}, {1, 3}, {2, 3}, {2, 0}, {4, 1}, {4, 7},
                                   {0, 7}, {5, 3}, {5, 6}, {2, 6}, {4, 5}, {6, 7}};
  dScalar edgeDir[12][3], edgeCos[12];
  for (int i = 0; i < 12; ++i) {
    const int *c0 = kCorner[kEdge[i][0]], *c1 = kCorner[kEdge[i][1]];
    const int k = (c0[0] != c1[0]) ? 0 : (c0[1] != c1[1]) ? 1 : 2;
    scale3(edgeDir[i], s.b[k], dScalar(c1[k]));
    edgeCos[i] = dot3(s.a, edgeDir[i]);
  }
  for (int cap = 0; cap < 2; ++cap) {
    dScalar C[3];
    const dScalar side = cap == 0 ? dScalar(0.5) : dScalar(-0.5);
    for (int k = 0; k < 3; ++k) C[k] = P[k] + side * length * s.a[k];
    for (int i = 0; i < 12; ++i)
      if (!testEdgeCircleAxis(s, C, s.V[kEdge[i][0]], edgeDir[i], edgeCos[i], 16 + 12 * cap + i))
        return 0;
  }
  if (s.index == 0) return 0;

  if (std::fabs(dot3(s.N, s.a)) < dScalar(0.9))
    return clipCylinderToBox(s, maxc, contacts, stride);
  return clipBoxToCylinder(s, R, maxc, contacts, stride);
}

}  // namespace zel
