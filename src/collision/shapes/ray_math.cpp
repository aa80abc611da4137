// miniZEL: ray segments against the primitive shapes (see ray_math.h).
#include "collision/shapes/ray_math.h"

#include <cmath>

#include "core/vecops.h"
#include "core/zelmath_internal.h"

namespace zel {

namespace {

inline void pointAlong(dScalar *out, const dScalar *S, const dScalar *u, dScalar t) {
  out[0] = S[0] + t * u[0];
  out[1] = S[1] + t * u[1];
  out[2] = S[2] + t * u[2];
  out[3] = 0;
}

}  // namespace

// Solves t^2 + 2bt + c = 0, whose leading term is 1 only because u is a unit vector. With S 5 from
// the centre, r = 1 and u aimed at it, b = -5, c = 24 and k = 1, so the roots are 4 and 6.
bool raySphereHit(const dScalar *S, const dScalar *u, dScalar len, const dScalar *C, dScalar r,
                  bool far_side, RayHit *hit) {
  dVec3 q;
  sub3(q, S, C);
  const dScalar b = dot3(u, q);
  const dScalar c = dot3(q, q) - r * r;
  dScalar k = b * b - c;
  if (k < 0) return false;
  k = std::sqrt(k);
  dScalar alpha;
  if (far_side && c >= 0) {
    alpha = k - b;
  } else {
    alpha = -b - k;
    // From inside, c < 0 makes k exceed |b|, so the near root is negative and the far one is the
    // exit. From outside, both roots are negative when the sphere lies behind, and the range test
    // rejects them.
    if (alpha < 0) alpha = k - b;
  }
  if (alpha < 0 || alpha > len) return false;
  pointAlong(hit->pos, S, u, alpha);
  sub3(hit->normal, hit->pos, C);
  hit->normal[3] = 0;
  normalize3(hit->normal);
  // Inside (or asked for the far side) the ray leaves here: the normal faces in.
  if (c < 0 || far_side) scaleInPlace3(hit->normal, -1);
  hit->depth = alpha;
  return true;
}

// Clips the ray against the three pairs of faces in the box's frame: lo is the latest entry, hi
// the earliest exit, and the axis that set the chosen one names the face.
bool rayBoxHit(const dScalar *S, const dScalar *u, dScalar len, const dScalar *p,
               const dScalar *R, const dScalar *sides, RayHit *hit) {
  dVec3 rel, s, v;
  sub3(rel, S, p);
  mul1_331(s, R, rel);
  mul1_331(v, R, u);
  dScalar h[3], sign[3];
  for (int i = 0; i < 3; ++i) {
    h[i] = sides[i] * dScalar(0.5);
    // Work with the ray moving towards + on every axis.
    if (v[i] < 0) {
      v[i] = -v[i];
      s[i] = -s[i];
      // The sign undoes the mirroring for the normal and serves both cases: against the motion is
      // outwards on the face entered and inwards on the face left. Half side 1, start x = 3, u =
      // -x gives s = -3, v = 1, lo = 2, normal +x.
      sign[i] = 1;
    } else {
      sign[i] = -1;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if ((s[i] < -h[i] && v[i] <= 0) || s[i] > h[i]) return false;
  }
  if (v[0] == 0 && v[1] == 0 && v[2] == 0) return false;
  dScalar lo = -dInfinity, hi = dInfinity;
  int lo_axis = 0, hi_axis = 0;
  for (int i = 0; i < 3; ++i) {
    // The start is already known to lie between this pair of faces, so the axis sets no limit, and
    // dividing by zero is avoided.
    if (v[i] == 0) continue;
    dScalar k = (-h[i] - s[i]) / v[i];
    if (lo < k) {
      lo = k;
      lo_axis = i;
    }
    k = (h[i] - s[i]) / v[i];
    if (hi > k) {
      hi = k;
      hi_axis = i;
    }
  }
  if (lo > hi) return false;
  dScalar alpha;
  int n;
  if (lo >= 0) {
    alpha = lo;
    n = lo_axis;
  } else {
    alpha = hi;
    n = hi_axis;
  }
  if (alpha < 0 || alpha > len) return false;
  pointAlong(hit->pos, S, u, alpha);
  set3(hit->normal, sign[n] * R[n], sign[n] * R[4 + n], sign[n] * R[8 + n]);
  hit->normal[3] = 0;
  hit->depth = alpha;
  return true;
}

bool rayPlaneHit(const dScalar *S, const dScalar *u, dScalar len, const dScalar *plane,
                 RayHit *hit) {
  // Positive when the start is on the solid side. Plane z = 0, start at z = 3, heading down: k =
  // -3, w = -1, alpha = 3.
  const dScalar k = plane[3] - dot3(plane, S);
  const dScalar w = dot3(plane, u);
  if (w == 0) return false;
  const dScalar alpha = k / w;
  if (alpha < 0 || alpha > len) return false;
  pointAlong(hit->pos, S, u, alpha);
  // A start on the solid side leaves through the plane: the normal faces in.
  const dScalar s = k > 0 ? -1 : 1;
  set3(hit->normal, s * plane[0], s * plane[1], s * plane[2]);
  hit->normal[3] = 0;
  hit->depth = alpha;
  return true;
}

bool rayCapsuleHit(const dScalar *S, const dScalar *u, dScalar len, const dScalar *P,
                   const dScalar *a, dScalar r, dScalar L, RayHit *hit) {
  const dScalar H = L * dScalar(0.5);
  dVec3 cs, q;
  sub3(cs, S, P);
  dScalar k = dot3(a, cs);
  // q = minus the start's offset from the axis.
  for (int i = 0; i < 3; ++i) q[i] = k * a[i] - cs[i];
  const dScalar c = dot3(q, q) - r * r;
  bool inside = false;
  dScalar end = H;

  auto endSphere = [&](dScalar e) {
    dVec3 C;
    pointAlong(C, P, a, e);
    // From inside, the start may still be outside this end sphere, whose near intersection is then
    // interior to the capsule. With r = 1, H = 5 and a start at the centre heading along the axis,
    // the roots are 4 and 6, and the surface is at 6.
    return raySphereHit(S, u, len, C, r, inside, hit);
  };

  if (c < 0) {
    // Within the infinite cylinder: inside the capsule, or beyond one end,
    // where only that end's sphere can be met first.
    if (k < -H) k = -H;
    if (k > H) k = H;
    dVec3 axis_point, d;
    pointAlong(axis_point, P, a, k);
    sub3(d, S, axis_point);
    // k is clamped to the core segment, so this is the distance to the nearest point of that
    // segment, which decides whether S is in the capsule.
    if (dot3(d, d) < r * r) {
      inside = true;
    } else {
      return endSphere(k < 0 ? -H : H);
    }
  }

  const dScalar w = dot3(a, u);
  dVec3 e;
  for (int i = 0; i < 3; ++i) e[i] = w * a[i] - u[i];
  const dScalar A = dot3(e, e);
  // Parallel to the axis, an inside start leaves through the end it heads for. An outside start
  // has c >= 0 here, so at best it grazes a sphere.
  if (A == 0) return endSphere(w < 0 ? -H : H);

  const dScalar B = 2 * dot3(q, e);
  // The offset from the axis at distance t is -(q + t * e), so the side is met where A t^2 + B t +
  // c = 0.
  const dScalar disc = B * B - 4 * A * c;
  if (disc < 0) {
    if (!inside) return false;
    return endSphere(w < 0 ? -H : H);
  }
  const dScalar root = std::sqrt(disc);
  dScalar alpha = (-B - root) / (2 * A);
  if (alpha < 0) {
    alpha = (root - B) / (2 * A);
    // Both crossings lie behind the start, and the capsule is contained in the infinite cylinder.
    if (alpha < 0) return false;
  }
  dVec3 X;
  pointAlong(X, S, u, alpha);
  dVec3 rel;
  sub3(rel, X, P);
  const dScalar z = dot3(a, rel);
  if (z >= -H && z <= H) {
    // The length is checked only once the side is known to be where the ray
    // meets the capsule: a ray starting inside may leave through an end
    // sphere well before it leaves the infinite cylinder.
    if (alpha > len) return false;
    for (int i = 0; i < 3; ++i) hit->normal[i] = rel[i] - z * a[i];
    hit->normal[3] = 0;
    normalize3(hit->normal);
    if (inside) scaleInPlace3(hit->normal, -1);
    copy3(hit->pos, X);
    hit->pos[3] = 0;
    hit->depth = alpha;
    return true;
  }
  // Crossing the infinite cylinder past an end leaves only that end's sphere to meet.
  end = z < 0 ? -H : H;
  return endSphere(end);
}

bool rayCylinderHit(const dScalar *S, const dScalar *u, dScalar len, const dScalar *P,
                    const dScalar *R, dScalar r, dScalar L, RayHit *hit) {
  const dScalar H = L * dScalar(0.5);
  dVec3 rel, d, o;
  sub3(rel, S, P);
  mul1_331(o, R, rel);
  mul1_331(d, R, u);
  const dScalar lq = o[0] * o[0] + o[1] * o[1] - r * r;
  const bool parallel = d[0] == 0 && d[1] == 0;
  const bool beyond = std::fabs(o[2]) > H;
  // Points on the surface count as inside.
  const bool inside = !beyond && lq <= 0;
  dScalar alpha = -dInfinity;
  dVec3 local_hit = {0, 0, 0, 0}, local_normal = {0, 0, 0, 0};
  bool cap_hit = false;

  // A start between the cap planes but outside the radius can only enter through the side, so the
  // caps are skipped.
  if (d[2] != 0 && (beyond || lq <= 0)) {
    // The cap the ray meets: entering from outside, the near one; leaving
    // from inside, the one ahead.
    const bool flip = (d[2] < 0 && inside) || (d[2] > 0 && !inside);
    const dScalar dz = flip ? -d[2] : d[2];
    const dScalar oz = flip ? -o[2] : o[2];
    // The flip mirrors z so that the cap sought is always at +H. H = 1, o[2] = -3, d[2] = 1 from
    // outside: dz = -1, oz = 3, t = 2, which meets the cap at z = -1.
    const dScalar t = (H - oz) / dz;
    if (t >= 0 && t <= len) {
      const dScalar x = o[0] + d[0] * t, y = o[1] + d[1] * t;
      if (x * x + y * y <= r * r) {
        alpha = t;
        set3(local_hit, x, y, flip ? -H : H);
        set3(local_normal, 0, 0, flip == inside ? 1 : -1);
        cap_hit = true;
      }
    }
  }

  if (!parallel && !(lq <= 0 && beyond) && !cap_hit) {
    const dScalar B = 2 * (o[1] * d[1] + o[0] * d[0]);
    const dScalar U = d[0] * d[0] + d[1] * d[1];
    const dScalar disc = B * B - 4 * U * lq;
    // Starting outside the radius, the ray must approach the axis (B < 0); B * B <= disc holds
    // when lq <= 0, a start within the radius.
    if (disc >= 0 && (B < 0 || B * B <= disc)) {
      const dScalar root = std::sqrt(disc);
      // A root of at least |B| means a start within the radius, which takes the exit; otherwise
      // the near crossing is taken.
      alpha = (root >= std::fabs(B) ? root - B : -B - root) / (2 * U);
      const dScalar z = o[2] + d[2] * alpha;
      if (alpha <= len && std::fabs(z) <= H) {
        set3(local_hit, o[0] + d[0] * alpha, o[1] + d[1] * alpha, z);
        // The hit is r away from the axis, so dividing by r already gives unit length.
        const dScalar s = inside ? -1 / r : 1 / r;
        set3(local_normal, local_hit[0] * s, local_hit[1] * s, 0);
      } else {
        // Restores the no-hit mark, since alpha was overwritten before the side hit was accepted.
        alpha = -dInfinity;
      }
    }
  }

  if (!(alpha > 0)) return false;
  mul0_331(hit->pos, R, local_hit);
  addTo3(hit->pos, P);
  hit->pos[3] = 0;
  mul0_331(hit->normal, R, local_normal);
  hit->normal[3] = 0;
  hit->depth = alpha;
  return true;
}

}  // namespace zel
