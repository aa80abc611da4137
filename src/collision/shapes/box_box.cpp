// miniZEL: contacts between two oriented boxes.
//
// Separating axes. Two boxes are apart exactly when one of 15 axes separates
// their projections: the three face normals of each box and the nine cross
// products of an edge direction of box 1 with one of box 2. Working in the
// frame of box 1 (R(i,j) = a_i . b_j, Q = |R|, pp = R1^T (p2 - p1)), the
// projections of both boxes onto each axis cost a few multiply-adds. The axis
// of least penetration is kept, with a 5% bias towards face axes: face
// contacts give stable manifolds, and an edge axis only wins when it is
// clearly better.
//
// Contacts. An edge axis gives one point between the two closest edges. A
// face axis makes that face of one box the reference face; the most
// anti-parallel face of the other box (the incident face) is projected into
// the reference face's plane, clipped against its rectangle, and every
// clipped point below the reference face becomes a contact:
//
//        incident face (box b)
//        +--------------+
//   -----|--o-------o---|----- reference face of box a (depth = distance below)
//        +--o-------o---+
//
// When there are more points than wanted, the deepest one and others spread
// evenly in angle around the polygon are kept.
#include "collision/shapes/box_box.h"

#include <cmath>

#include <minizel/box_box.h>

#include "collision/collider.h"
#include "collision/shapes/primitives.h"
#include "core/vecops.h"

namespace zel {

namespace {

// Parameters of the closest points of two lines pa + alpha ua and pb + beta ub
// (unit directions). Nearly parallel lines give 0, 0.
void closestLinesParams(const dScalar *pa, const dScalar *ua, const dScalar *pb,
                        const dScalar *ub, dScalar *alpha, dScalar *beta) {
  dScalar p[3];
  sub3(p, pb, pa);
  dScalar uaub = dot3(ua, ub);
  dScalar q1 = dot3(ua, p);
  dScalar q2 = -dot3(ub, p);
  dScalar d = 1 - uaub * uaub;
  if (d <= dScalar(0.0001)) {
    *alpha = 0;
    *beta = 0;
  } else {
    d = 1 / d;
    *alpha = (q1 + uaub * q2) * d;
    *beta = (uaub * q1 + q2) * d;
  }
}

// Rounding slack of the separation test on an edge cross axis (unnormalised
// units). When the two edges are nearly parallel every term of the radius
// sum and the projection of the centre offset are rounding errors of R, and
// the projection may exceed the radius by chance: the boxes would look apart
// while they overlap (two boxes turned about a shared vertical axis, as in a
// stack). Widening each |R| entry by a few rounding errors of a unit
// rotation keeps such an axis from separating; the depth itself is computed
// without the slack.
constexpr dScalar kEdgeAxisSlack = dScalar(1e-5);
// Shortest edge cross product (sine of the angle between the edges) that can
// become the contact normal; below it the normalised separation carries
// rounding errors of the order of the box sizes times 1e-7 / length.
constexpr dScalar kEdgeAxisMinLength = dScalar(1e-4);
inline dScalar edgeSlack(dScalar a1, dScalar a2, dScalar b1, dScalar b2) {
  return kEdgeAxisSlack * (a1 + a2 + b1 + b2);
}

}  // namespace

int clipQuadToRect(dScalar h0, dScalar h1, const dScalar q[8], dScalar ret[16]) {
  const dScalar h[2] = {h0, h1};
  // Ping-pong between two buffers, one pass per line: x = -h0, x = +h0,
  // y = -h1, y = +h1. A convex quadrilateral gains at most one point per
  // line, so 8 points always hold the result.
  dScalar bufA[16], bufB[16];
  for (int i = 0; i < 8; ++i) bufA[i] = q[i];
  dScalar *src = bufA, *dst = bufB;
  int nsrc = 4;
  for (int dir = 0; dir < 2; ++dir) {
    for (int sign = -1; sign <= 1; sign += 2) {
      const dScalar limit = sign * h[dir];
      const int o = 1 - dir;
      int nret = 0;
      for (int i = 0; i < nsrc; ++i) {
        const dScalar *pq = src + 2 * i;
        const dScalar *next = src + 2 * ((i + 1) % nsrc);
        const bool inside = sign * pq[dir] < h[dir];
        if (inside) {
          dst[2 * nret] = pq[0];
          dst[2 * nret + 1] = pq[1];
          if (++nret == 8) break;
        }
        const bool nextInside = sign * next[dir] < h[dir];
        if (inside != nextInside) {
          dst[2 * nret + dir] = limit;
          dst[2 * nret + o] = pq[o] + (next[o] - pq[o]) / (next[dir] - pq[dir]) * (limit - pq[dir]);
          if (++nret == 8) break;
        }
      }
      if (nret == 8) {
        for (int i = 0; i < 16; ++i) ret[i] = dst[i];
        return 8;
      }
      if (nret == 0) return 0;
      dScalar *t = src;
      src = dst;
      dst = t;
      nsrc = nret;
    }
  }
  for (int i = 0; i < 2 * nsrc; ++i) ret[i] = src[i];
  return nsrc;
}

void selectSpreadPoints(int n, const dScalar *xy, int m, int i0, int *iret) {
  iret[0] = i0;
  if (m <= 1) return;  // the deepest point alone needs no angles
  // Centroid of the polygon (area-weighted), or of the points when the
  // polygon has no area (collinear points, as an edge resting on a face
  // gives): dividing by a zero area would give no usable angles.
  dScalar cx, cy;
  if (n == 1) {
    cx = xy[0];
    cy = xy[1];
  } else if (n == 2) {
    cx = dScalar(0.5) * (xy[0] + xy[2]);
    cy = dScalar(0.5) * (xy[1] + xy[3]);
  } else {
    dScalar a = 0;
    cx = 0;
    cy = 0;
    dScalar scale = 0;
    for (int i = 0; i < n - 1; ++i) {
      const dScalar q = xy[2 * i] * xy[2 * i + 3] - xy[2 * i + 2] * xy[2 * i + 1];
      a += q;
      cx += q * (xy[2 * i] + xy[2 * i + 2]);
      cy += q * (xy[2 * i + 1] + xy[2 * i + 3]);
    }
    const dScalar q = xy[2 * n - 2] * xy[1] - xy[0] * xy[2 * n - 1];
    a += q;
    cx += q * (xy[2 * n - 2] + xy[0]);
    cy += q * (xy[2 * n - 1] + xy[1]);
    for (int i = 0; i < 2 * n; ++i) scale = std::fmax(scale, std::fabs(xy[i]));
    // Twice the area against the size of the coordinates: below a few
    // rounding errors the polygon is flat.
    if (std::fabs(a) > dScalar(1e-5) * scale * scale) {
      a = 1 / (3 * a);
      cx *= a;
      cy *= a;
    } else {
      cx = 0;
      cy = 0;
      for (int i = 0; i < n; ++i) {
        cx += xy[2 * i];
        cy += xy[2 * i + 1];
      }
      cx /= dScalar(n);
      cy /= dScalar(n);
    }
  }

  dScalar theta[kSpreadMaxPoints];
  bool avail[kSpreadMaxPoints];
  for (int i = 0; i < n; ++i) {
    theta[i] = std::atan2(xy[2 * i + 1] - cy, xy[2 * i] - cx);
    avail[i] = true;
  }
  avail[i0] = false;
  iret[0] = i0;
  for (int j = 1; j < m; ++j) {
    dScalar target = dScalar(j) * (2 * dPI / dScalar(m)) + theta[i0];
    if (target > dPI) target -= 2 * dPI;
    dScalar best = dScalar(1e9);
    int pick = -1;
    for (int i = 0; i < n; ++i) {
      if (!avail[i]) continue;
      dScalar diff = std::fabs(theta[i] - target);
      if (diff > dPI) diff = 2 * dPI - diff;
      if (diff < best) {
        best = diff;
        pick = i;
      }
      // A point whose angle is not a number still has to be taken by
      // someone: the first available one is the fallback.
      if (pick < 0) pick = i;
    }
    avail[pick] = false;
    iret[j] = pick;
  }
}

int boxesTouch(const dScalar *p1, const dScalar *R1, const dScalar *side1, const dScalar *p2,
               const dScalar *R2, const dScalar *side2) {
  dScalar p[3], pp[3], A[3], B[3], R[3][3], Q[3][3];
  sub3(p, p2, p1);
  mul1_331(pp, R1, p);
  for (int i = 0; i < 3; ++i) {
    A[i] = side1[i] * dScalar(0.5);
    B[i] = side2[i] * dScalar(0.5);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[i][j] = dot3_44(R1 + i, R2 + j);
      Q[i][j] = std::fabs(R[i][j]);
    }
  // Face axes of box 1, then of box 2.
  for (int i = 0; i < 3; ++i)
    if (std::fabs(pp[i]) > A[i] + B[0] * Q[i][0] + B[1] * Q[i][1] + B[2] * Q[i][2]) return 0;
  for (int j = 0; j < 3; ++j)
    if (std::fabs(dot3_41(R2 + j, p)) > A[0] * Q[0][j] + A[1] * Q[1][j] + A[2] * Q[2][j] + B[j])
      return 0;
  // Edge cross products a_i x b_j.
  for (int i = 0; i < 3; ++i) {
    const int c1 = (i + 1) % 3, c2 = (i + 2) % 3;
    const int lo = c1 < c2 ? c1 : c2, hi = c1 < c2 ? c2 : c1;
    for (int j = 0; j < 3; ++j) {
      const int k1 = (j + 1) % 3, k2 = (j + 2) % 3;
      const int jlo = k1 < k2 ? k1 : k2, jhi = k1 < k2 ? k2 : k1;
      const dScalar e = pp[c2] * R[c1][j] - pp[c1] * R[c2][j];
      const dScalar r =
          A[lo] * Q[hi][j] + A[hi] * Q[lo][j] + B[jlo] * Q[i][jhi] + B[jhi] * Q[i][jlo];
      if (std::fabs(e) - r > edgeSlack(A[lo], A[hi], B[jlo], B[jhi])) return 0;
    }
  }
  return 1;
}

int boxBoxPoints(const dScalar *p1, const dScalar *R1, const dScalar *side1, const dScalar *p2,
                 const dScalar *R2, const dScalar *side2, dScalar *normal, dScalar *depth,
                 int *return_code, int flags, BoxBoxPoint out[kBoxBoxMaxPoints]) {
  const bool anyContact = (flags & int(0x80000000u)) != 0;
  dScalar p[3], pp[3], A[3], B[3], R[3][3], Q[3][3];
  sub3(p, p2, p1);
  mul1_331(pp, R1, p);
  for (int i = 0; i < 3; ++i) {
    A[i] = side1[i] * dScalar(0.5);
    B[i] = side2[i] * dScalar(0.5);
  }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      R[i][j] = dot3_44(R1 + i, R2 + j);
      Q[i][j] = std::fabs(R[i][j]);
    }

  // Separating-axis search. s is the largest (least negative) separation so
  // far; a positive separation on any axis means the boxes are apart.
  dScalar s = -dInfinity;
  bool invert = false;
  int code = 0;
  bool locked = false;  // the best axis is fixed (any contact will do)
  dScalar normalR[3] = {0, 0, 0};  // edge axes: the normal in box-1 coordinates
  const dScalar *normalCol = nullptr;  // face axes: the column holding the normal

  // Face axes of box 1 (codes 1..3).
  for (int i = 0; i < 3; ++i) {
    const dScalar e = pp[i];
    const dScalar s2 = std::fabs(e) - (A[i] + B[0] * Q[i][0] + B[1] * Q[i][1] + B[2] * Q[i][2]);
    if (s2 > 0) return 0;
    if (s2 > s && !locked) {
      s = s2;
      normalCol = R1 + i;
      invert = e < 0;
      code = 1 + i;
      // Any contact will do: the first face that becomes the best is used.
      // The other axes are still tested for a gap, or boxes that are apart
      // along them could get contacts.
      locked = anyContact;
    }
  }
  // Face axes of box 2 (codes 4..6).
  for (int j = 0; j < 3; ++j) {
    const dScalar e = dot3_41(R2 + j, p);
    const dScalar s2 = std::fabs(e) - (A[0] * Q[0][j] + A[1] * Q[1][j] + A[2] * Q[2][j] + B[j]);
    if (s2 > 0) return 0;
    if (s2 > s && !locked) {
      s = s2;
      normalCol = R2 + j;
      invert = e < 0;
      code = 4 + j;
    }
  }
  // Edge axes a_i x b_j (codes 7..15). In box-1 coordinates
  // a_i x b_j = e_i x R(:, j); its length is zero for parallel edges, which
  // can still separate the boxes but never become the contact normal.
  for (int i = 0; i < 3; ++i) {
    const int c1 = (i + 1) % 3, c2 = (i + 2) % 3;
    const int lo = c1 < c2 ? c1 : c2, hi = c1 < c2 ? c2 : c1;
    for (int j = 0; j < 3; ++j) {
      const int k1 = (j + 1) % 3, k2 = (j + 2) % 3;
      const int jlo = k1 < k2 ? k1 : k2, jhi = k1 < k2 ? k2 : k1;
      const dScalar e = pp[c2] * R[c1][j] - pp[c1] * R[c2][j];
      const dScalar r =
          A[lo] * Q[hi][j] + A[hi] * Q[lo][j] + B[jlo] * Q[i][jhi] + B[jhi] * Q[i][jlo];
      dScalar s2 = std::fabs(e) - r;
      if (s2 > edgeSlack(A[lo], A[hi], B[jlo], B[jhi])) return 0;
      dScalar n[3];
      n[i] = 0;
      n[c1] = -R[c2][j];
      n[c2] = R[c1][j];
      const dScalar l = length3(n);
      // Only a well-defined cross axis can become the normal: for nearly
      // parallel edges its direction and separation are rounding noise.
      if (l > kEdgeAxisMinLength) {
        // A gap within the slack on a well-defined axis: touching.
        if (s2 > 0) s2 = 0;
        s2 /= l;
        if (s2 * dScalar(1.05) > s && !locked) {
          s = s2;
          normalCol = nullptr;
          scale3(normalR, n, 1 / l);
          invert = e < 0;
          code = 7 + 3 * i + j;
        }
      }
    }
  }

  if (code == 0) return 0;

  // The normal in world coordinates, pointing from box 1 towards box 2.
  if (normalCol) {
    normal[0] = normalCol[0];
    normal[1] = normalCol[4];
    normal[2] = normalCol[8];
  } else {
    mul0_331(normal, R1, normalR);
  }
  if (invert) scaleInPlace3(normal, -1);
  *depth = -s;

  const int maxWanted = flags & 0xffff;
  // A caller that asks for no contacts gets none written, only the axis.
  if (maxWanted == 0) return 0;

  if (code > 6) {
    // Edge-edge: one point midway between the closest points of the two edges.
    dScalar pa[3], pb[3];
    copy3(pa, p1);
    for (int j = 0; j < 3; ++j) {
      const dScalar sign = (dot3_14(normal, R1 + j) > 0) ? dScalar(1) : dScalar(-1);
      pa[0] += sign * A[j] * R1[j];
      pa[1] += sign * A[j] * R1[4 + j];
      pa[2] += sign * A[j] * R1[8 + j];
    }
    copy3(pb, p2);
    for (int j = 0; j < 3; ++j) {
      const dScalar sign = (dot3_14(normal, R2 + j) > 0) ? dScalar(-1) : dScalar(1);
      pb[0] += sign * B[j] * R2[j];
      pb[1] += sign * B[j] * R2[4 + j];
      pb[2] += sign * B[j] * R2[8 + j];
    }
    const int ia = (code - 7) / 3, ib = (code - 7) % 3;
    const dScalar ua[3] = {R1[ia], R1[4 + ia], R1[8 + ia]};
    const dScalar ub[3] = {R2[ib], R2[4 + ib], R2[8 + ib]};
    dScalar alpha, beta;
    closestLinesParams(pa, ua, pb, ub, &alpha, &beta);
    addScaled3(pa, ua, alpha);
    addScaled3(pb, ub, beta);
    for (int k = 0; k < 3; ++k) out[0].pos[k] = dScalar(0.5) * (pa[k] + pb[k]);
    out[0].depth = *depth;
    *return_code = code;
    return 1;
  }

  // Face-something: a is the box holding the reference face, b the other.
  const dScalar *Ra, *Rb, *pa, *pb, *Sa, *Sb;
  dScalar normal2[3];
  if (code <= 3) {
    Ra = R1;
    Rb = R2;
    pa = p1;
    pb = p2;
    Sa = A;
    Sb = B;
    copy3(normal2, normal);
  } else {
    Ra = R2;
    Rb = R1;
    pa = p2;
    pb = p1;
    Sa = B;
    Sb = A;
    scale3(normal2, normal, -1);
  }

  // The incident face: the face of b most anti-parallel to normal2.
  dScalar nr[3], anr[3];
  mul1_331(nr, Rb, normal2);
  for (int k = 0; k < 3; ++k) anr[k] = std::fabs(nr[k]);
  int lanr, a1, a2;
  if (anr[1] > anr[0]) {
    if (anr[1] > anr[2]) {
      lanr = 1;
      a1 = 0;
      a2 = 2;
    } else {
      lanr = 2;
      a1 = 0;
      a2 = 1;
    }
  } else {
    if (anr[0] > anr[2]) {
      lanr = 0;
      a1 = 1;
      a2 = 2;
    } else {
      lanr = 2;
      a1 = 0;
      a2 = 1;
    }
  }

  // Centre of the incident face, relative to pa.
  dScalar center[3];
  sub3(center, pb, pa);
  {
    const dScalar sign = (nr[lanr] < 0) ? Sb[lanr] : -Sb[lanr];
    center[0] += sign * Rb[lanr];
    center[1] += sign * Rb[4 + lanr];
    center[2] += sign * Rb[8 + lanr];
  }

  // The reference face's normal axis and its two in-face axes.
  const int codeN = (code <= 3) ? code - 1 : code - 4;
  const int code1 = (codeN == 0) ? 1 : 0;
  const int code2 = (codeN == 2) ? 1 : 2;

  // The incident face in the reference face's 2D frame.
  const dScalar c1 = dot3_41(Ra + code1, center);
  const dScalar c2 = dot3_41(Ra + code2, center);
  dScalar m11 = dot3_44(Ra + code1, Rb + a1);
  dScalar m12 = dot3_44(Ra + code1, Rb + a2);
  dScalar m21 = dot3_44(Ra + code2, Rb + a1);
  dScalar m22 = dot3_44(Ra + code2, Rb + a2);
  {
    const dScalar k1 = m11 * Sb[a1];
    const dScalar k2 = m21 * Sb[a1];
    const dScalar k3 = m12 * Sb[a2];
    const dScalar k4 = m22 * Sb[a2];
    const dScalar quad[8] = {c1 - k1 - k3, c2 - k2 - k4, c1 - k1 + k3, c2 - k2 + k4,
                             c1 + k1 + k3, c2 + k2 + k4, c1 + k1 - k3, c2 + k2 - k4};
    dScalar rect[16];
    const int n = clipQuadToRect(Sa[code1], Sa[code2], quad, rect);
    if (n < 1) return 0;

    // Back from 2D to 3D through the inverse of the projection of the
    // incident face's axes; its determinant is the incident face normal's
    // component along normal2, at least 1/sqrt(3) in size.
    {
      const dScalar det = 1 / (m11 * m22 - m12 * m21);
      m11 *= det;
      m12 *= det;
      m21 *= det;
      m22 *= det;
    }
    dScalar point[3 * kBoxBoxMaxPoints];
    dScalar dep[kBoxBoxMaxPoints];
    dScalar kept2d[2 * kBoxBoxMaxPoints];
    int cnum = 0;
    for (int j = 0; j < n; ++j) {
      const dScalar x = rect[2 * j] - c1, y = rect[2 * j + 1] - c2;
      const dScalar k1p = m22 * x - m12 * y;
      const dScalar k2p = -m21 * x + m11 * y;
      dScalar *pt = point + 3 * cnum;
      for (int k = 0; k < 3; ++k) pt[k] = center[k] + k1p * Rb[4 * k + a1] + k2p * Rb[4 * k + a2];
      dep[cnum] = Sa[codeN] - dot3(normal2, pt);
      if (dep[cnum] >= 0) {
        kept2d[2 * cnum] = rect[2 * j];
        kept2d[2 * cnum + 1] = rect[2 * j + 1];
        ++cnum;
        if (anyContact && cnum >= maxWanted) break;
      }
    }
    if (cnum < 1) return 0;

    int maxc = maxWanted;
    if (maxc > cnum) maxc = cnum;
    if (maxc < 1) maxc = 1;

    if (cnum <= maxc) {
      for (int j = 0; j < cnum; ++j) {
        add3(out[j].pos, point + 3 * j, pa);
        out[j].depth = dep[j];
      }
    } else {
      int i0 = 0;
      dScalar maxdepth = dep[0];
      for (int i = 1; i < cnum; ++i)
        if (dep[i] > maxdepth) {
          maxdepth = dep[i];
          i0 = i;
        }
      int iret[kBoxBoxMaxPoints];
      selectSpreadPoints(cnum, kept2d, maxc, i0, iret);
      for (int j = 0; j < maxc; ++j) {
        add3(out[j].pos, point + 3 * iret[j], pa);
        out[j].depth = dep[iret[j]];
      }
      cnum = maxc;
    }
    *return_code = code;
    return cnum;
  }
}

}  // namespace zel

extern "C" ZEL_API int dBoxBox(const dVec3 p1, const dMat3 R1, const dVec3 side1, const dVec3 p2,
                               const dMat3 R2, const dVec3 side2, dVec3 normal, dScalar *depth,
                               int *return_code, int flags, dContactPoint *contact, int stride) {
  zel::BoxBoxPoint pts[zel::kBoxBoxMaxPoints];
  const int n = zel::boxBoxPoints(p1, R1, side1, p2, R2, side2, normal, depth, return_code, flags,
                                  pts);
  char *out = reinterpret_cast<char *>(contact);
  for (int i = 0; i < n; ++i) {
    dContactPoint *c = reinterpret_cast<dContactPoint *>(out + static_cast<ptrdiff_t>(i) * stride);
    c->pos[0] = pts[i].pos[0];
    c->pos[1] = pts[i].pos[1];
    c->pos[2] = pts[i].pos[2];
    c->depth = pts[i].depth;
  }
  return n;
}

extern "C" ZEL_API int dBoxTouchesBox(const dVec3 p1, const dMat3 R1, const dVec3 side1,
                                      const dVec3 p2, const dMat3 R2, const dVec3 side2) {
  return zel::boxesTouch(p1, R1, side1, p2, R2, side2);
}

int zel::collideBoxBox(dxGeom *o1, dxGeom *o2, int flags, dContactPoint *contact, int stride) {
  const dxBox *b1 = static_cast<dxBox *>(o1), *b2 = static_cast<dxBox *>(o2);
  dVec3 normal;
  dScalar depth;
  int code;
  const int n = dBoxBox(b1->pose->pos, b1->pose->R, b1->side, b2->pose->pos, b2->pose->R, b2->side,
                        normal, &depth, &code, flags, contact, stride);
  for (int i = 0; i < n; ++i) {
    dContactPoint *c = contactAt(contact, i, stride);
    c->normal[0] = -normal[0];
    c->normal[1] = -normal[1];
    c->normal[2] = -normal[2];
    c->normal[3] = 0;
    c->g1 = o1;
    c->g2 = o2;
    c->side1 = -1;
    c->side2 = -1;
  }
  return n;
}
