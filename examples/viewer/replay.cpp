/*
 * Records a simulated scene and writes it as one page with the data, three.js and the viewer
 * script inside. The constructor hooks into the scene's contacts, stores the shapes as JSON once,
 * works out how many steps lie between frames and takes the frame at time 0. afterStep() lets
 * capture() append poses, islands, joint anchors and contacts to flat arrays, which write()
 * encodes in base64 and puts into the template. Construct it once the scene's bodies, joints and
 * geoms exist; the Scene must outlive it, stay in place and keep its numbers of bodies and joints.
 */
#include "replay.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <array>
#include <numeric>

namespace zelscenes {

// The page template, the viewer script and the bundled three.js, compiled in
// by the build (replay_assets.cpp is generated from examples/viewer/).
extern const char *const kReplayPage;
extern const char *const kReplayViewer;
extern const char *const kReplayThree;

namespace {

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit digits. One or two
// bytes left over are filled up with zero bits and '=', so the single byte 0x4D gives digits 19
// and 16, "TQ==".
void appendBase64(std::string *out, const void *data, size_t bytes) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char *p = static_cast<const unsigned char *>(data);
  out->reserve(out->size() + (bytes + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes; i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    const char quad[4] = {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    out->append(quad, 4);
  }
  if (i < bytes) {
    unsigned v = p[i] << 16;
    if (i + 1 < bytes) v |= p[i + 1] << 8;
    out->push_back(table[v >> 18]);
    out->push_back(table[(v >> 12) & 63]);
    out->push_back(i + 1 < bytes ? table[(v >> 6) & 63] : '=');
    out->push_back('=');
  }
}

// Encodes the elements' raw memory in the host's byte order, without type or count, so the reader
// must know T. T has to be a plain type without pointers or padding.
template <class T>
std::string base64Of(const std::vector<T> &v) {
  std::string s;
  appendBase64(&s, v.data(), v.size() * sizeof(T));
  return s;
}

// A string as a JSON literal; '<' is escaped so that no text can close the
// script element the data sits in.
std::string jsonString(const std::string &s) {
  std::string out = "\"";
  for (unsigned char ch : s) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20 || ch == '<' || ch == '>' || ch == '&') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", ch);
      out += buf;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

// Seven significant digits, so 1/60 becomes 0.01666667. JSON cannot express NaN or infinity;
// writing 0 for them keeps the page data parseable.
std::string num(double v) {
  if (!std::isfinite(v)) return "0";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

std::string vec(const double *v, int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + num(v[i]);
  return s + "]";
}

// Islands as the stepper forms them: enabled bodies linked by enabled joints
// between two bodies. Each body gets the number of its island in first-seen
// order, 65535 when it is disabled.
void islandsOf(const std::vector<dBodyID> &bodies, std::vector<uint16_t> *out) {
  const size_t n = bodies.size();
  std::vector<size_t> parent(n);
  std::iota(parent.begin(), parent.end(), size_t{0});
  auto find = [&](size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (size_t i = 0; i < n; ++i) {
    if (!dBodyIsEnabled(bodies[i])) continue;
    const int nj = dBodyGetNumJoints(bodies[i]);
    for (int k = 0; k < nj; ++k) {
      dJointID j = dBodyGetJoint(bodies[i], k);
      if (j == nullptr || !dJointIsEnabled(j)) continue;
      // The far end is null for a joint to the world, which links nothing: two bodies hung from
      // the world stay separate islands. A joint between two listed bodies is met from both sides,
      // and the second union changes nothing.
      dBodyID other = dJointGetBody(j, 0) == bodies[i] ? dJointGetBody(j, 1) : dJointGetBody(j, 0);
      if (other == nullptr || !dBodyIsEnabled(other)) continue;
      auto it = std::find(bodies.begin(), bodies.end(), other);
      if (it != bodies.end()) parent[find(i)] = find(static_cast<size_t>(it - bodies.begin()));
    }
  }
  // Numbers are kept per root and handed out as bodies are met. With four bodies, body 1 disabled
  // and a joint between 0 and 2, the output is 0, 65535, 0, 1.
  std::vector<int> number(n, -1);
  int next = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!dBodyIsEnabled(bodies[i])) {
      out->push_back(65535);
      continue;
    }
    const size_t r = find(i);
    if (number[r] < 0) number[r] = next++;
    // Held at 65534 to keep clear of the mark for disabled bodies; islands past that share the
    // last number.
    out->push_back(static_cast<uint16_t>(std::min(number[r], 65534)));
  }
}

// The two points a joint is drawn between: its anchors on each body where the
// kind has them, else the bodies' centres.
void jointAnchors(dJointID j, float out[6]) {
  dVec3 a = {0, 0, 0, 0}, b = {0, 0, 0, 0};
  dBodyID b0 = dJointGetBody(j, 0), b1 = dJointGetBody(j, 1);
  auto centre = [](dBodyID body, dVec3 v) {
    const dScalar *p = dBodyGetPosition(body);
    v[0] = p[0];
    v[1] = p[1];
    v[2] = p[2];
  };
  switch (dJointGetType(j)) {
    case dJointKindBall:
      dJointGetBallAnchor(j, a);
      dJointGetBallAnchor2(j, b);
      break;
    case dJointKindHinge:
      dJointGetHingeAnchor(j, a);
      dJointGetHingeAnchor2(j, b);
      break;
    case dJointKindUniversal:
      dJointGetUniversalAnchor(j, a);
      dJointGetUniversalAnchor2(j, b);
      break;
    case dJointKindHinge2:
      dJointGetHinge2Anchor(j, a);
      dJointGetHinge2Anchor2(j, b);
      break;
    case dJointKindPiston:
      dJointGetPistonAnchor(j, a);
      dJointGetPistonAnchor2(j, b);
      break;
    case dJointKindDBall:
      dJointGetDBallAnchor1(j, a);
      dJointGetDBallAnchor2(j, b);
      break;
    case dJointKindDHinge:
      dJointGetDHingeAnchor1(j, a);
      dJointGetDHingeAnchor2(j, b);
      break;
    case dJointKindTransmission:
      // The line where the two wheels meet.
      dJointGetTransmissionContactPoint1(j, a);
      dJointGetTransmissionContactPoint2(j, b);
      break;
    // Other kinds run between the body centres. The copies come after both centres are filled in,
    // so a joint to the world gets two equal points at its one body.
    default:
      if (b0) centre(b0, a);
      if (b1) centre(b1, b);
      if (!b0) std::memcpy(a, b, sizeof a);
      if (!b1) std::memcpy(b, a, sizeof b);
      break;
  }
  for (int k = 0; k < 3; ++k) {
    out[k] = a[k];
    out[3 + k] = b[k];
  }
}

// A pose: position and quaternion (w, x, y, z), in double for composing.
struct Pose {
  double p[3] = {0, 0, 0};
  double q[4] = {1, 0, 0, 0};
};

// a then b: b's pose given in a's frame.
Pose compose(const Pose &a, const Pose &b) {
  Pose c;
  const double *q = a.q, *r = b.q;
  c.q[0] = q[0] * r[0] - q[1] * r[1] - q[2] * r[2] - q[3] * r[3];
  c.q[1] = q[0] * r[1] + q[1] * r[0] + q[2] * r[3] - q[3] * r[2];
  c.q[2] = q[0] * r[2] - q[1] * r[3] + q[2] * r[0] + q[3] * r[1];
  c.q[3] = q[0] * r[3] + q[1] * r[2] - q[2] * r[1] + q[3] * r[0];
  // a.q rotates b.p: v + 2 w (u x v) + 2 u x (u x v), u the vector part.
  const double *u = a.q + 1, *v = b.p, w = a.q[0];
  // This form needs a.q of unit length. With a at (1, 0, 0) turned 90 degrees about z and b.p =
  // (1, 0, 0), t is (0, 1.414, 0) and the result is (1, 1, 0).
  const double t[3] = {2 * (u[1] * v[2] - u[2] * v[1]), 2 * (u[2] * v[0] - u[0] * v[2]),
                       2 * (u[0] * v[1] - u[1] * v[0])};
  c.p[0] = a.p[0] + v[0] + w * t[0] + (u[1] * t[2] - u[2] * t[1]);
  c.p[1] = a.p[1] + v[1] + w * t[1] + (u[2] * t[0] - u[0] * t[2]);
  c.p[2] = a.p[2] + v[2] + w * t[2] + (u[0] * t[1] - u[1] * t[0]);
  return c;
}

// The geom's pose relative to its body (`local`: the offset, or none) or in
// the world.
Pose poseOf(dGeomID g, bool local) {
  Pose out;
  dQuat q;
  const dScalar *p;
  if (local) {
    p = dGeomGetOffsetPosition(g);
    dGeomGetOffsetQuaternion(g, q);
  } else {
    p = dGeomGetPosition(g);
    dGeomGetQuaternion(g, q);
  }
  for (int k = 0; k < 3; ++k) out.p[k] = p[k];
  for (int k = 0; k < 4; ++k) out.q[k] = q[k];
  return out;
}

// A mesh's triangles in the geom's own frame, three vertices each.
std::string meshFields(dGeomID g) {
  const int n = dGeomTriMeshGetTriangleCount(g);
  std::vector<float> v;
  std::vector<uint32_t> idx;
  v.reserve(static_cast<size_t>(n) * 9);
  for (int t = 0; t < n; ++t) {
    dVec3 w[3];
    // The triangle comes back in world coordinates, so each corner is taken into the geom's frame
    // below. The pose is sent beside the shape and would otherwise count twice.
    dGeomTriMeshGetTriangle(g, t, &w[0], &w[1], &w[2]);
    for (int k = 0; k < 3; ++k) {
      dVec3 l;
      dGeomGetPosRelPoint(g, w[k][0], w[k][1], w[k][2], l);
      v.insert(v.end(), {l[0], l[1], l[2]});
      // Corners are not shared: the size before the push is the next index, so the indices run 0,
      // 1, 2 and so on, and n triangles give 3n vertices.
      idx.push_back(static_cast<uint32_t>(idx.size()));
    }
  }
  return "\"type\":\"triangles\",\"vertices\":\"" + base64Of(v) + "\",\"indices\":\"" + base64Of(idx) + "\"";
}

// Where a ray from `from` along unit `dir` first meets g, or false.
bool firstHit(dGeomID ray, dGeomID g, const double *from, const double *dir, double len, double *at) {
  dGeomRaySetLength(ray, (dScalar)len);
  dGeomRaySet(ray, (dScalar)from[0], (dScalar)from[1], (dScalar)from[2], (dScalar)dir[0],
              (dScalar)dir[1], (dScalar)dir[2]);
  dContactPoint c;
  if (dCollide(ray, g, 1, &c, sizeof c) < 1) return false;
  for (int k = 0; k < 3; ++k) at[k] = c.pos[k];
  return true;
}

// Shapes the library gives no outline of (convex hulls, height fields) are
// drawn from where rays meet them, as triangles in the geom's own frame:
// a hull from rays aimed at its centre along the directions of a subdivided
// icosahedron, a field from a grid of rays straight down.
std::string rayTracedFields(dGeomID g) {
  dScalar box[6];
  dGeomGetAABB(g, box);
  // An unbounded box offers no starting point outside the shape, so the geom is left undrawn.
  for (float b : box)
    if (!std::isfinite(b)) return "";
  const double c[3] = {(box[0] + box[1]) / 2, (box[2] + box[3]) / 2, (box[4] + box[5]) / 2};
  // The box diagonal plus 1, so that a ray starts outside the box in any direction. For a unit
  // cube this is 1.732 + 1 = 2.732, while the corners lie 0.866 from the centre.
  const double reach =
      std::sqrt(double(box[1] - box[0]) * (box[1] - box[0]) + double(box[3] - box[2]) * (box[3] - box[2]) +
                double(box[5] - box[4]) * (box[5] - box[4])) + 1;
  // Created in no space, so it does not join the scene's geoms. This function has to destroy it: a
  // return added further down must call dGeomDestroy() first.
  dGeomID ray = dCreateRay(nullptr, (dScalar)reach);
  if (ray == nullptr) return "";
  // firstHit() asks for a single contact, which has to be the nearest one, or a surface further
  // along could be drawn.
  dGeomRaySetClosestHit(ray, 1);
  std::vector<float> v;
  std::vector<uint32_t> idx;
  auto local = [&](const double *w) {
    dVec3 l;
    dGeomGetPosRelPoint(g, (dScalar)w[0], (dScalar)w[1], (dScalar)w[2], l);
    v.insert(v.end(), {l[0], l[1], l[2]});
  };
  if (dGeomGetClass(g) == dClassHeightfield) {
    const int n = 64;
    std::vector<int> at((n + 1) * (n + 1), -1);
    const double down[3] = {0, 0, -1};
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        // Rays start 0.5 above the box and are its height plus 1 long, so they end 0.5 below it.
        // Heights 0 to 2 give a ray from 2.5 down to -0.5, which crosses even the highest and
        // lowest points.
        const double from[3] = {box[0] + (box[1] - box[0]) * i / n, box[2] + (box[3] - box[2]) * j / n,
                                box[5] + 0.5};
        double hit[3];
        if (!firstHit(ray, g, from, down, box[5] - box[4] + 1, hit)) continue;
        at[j * (n + 1) + i] = static_cast<int>(v.size() / 3);
        local(hit);
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int a = at[j * (n + 1) + i], b = at[j * (n + 1) + i + 1];
        const int d = at[(j + 1) * (n + 1) + i], e = at[(j + 1) * (n + 1) + i + 1];
        if (a < 0 || b < 0 || d < 0 || e < 0) continue;
        idx.insert(idx.end(), {uint32_t(a), uint32_t(b), uint32_t(e), uint32_t(a), uint32_t(e), uint32_t(d)});
      }
  } else {
    // Directions: an icosahedron split twice (162 points, 320 faces).
    std::vector<std::array<double, 3>> dirs;
    std::vector<std::array<uint32_t, 3>> faces;
    const double t = (1 + std::sqrt(5.0)) / 2;
    const double ico[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                               {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    const uint32_t ifaces[20][3] = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11},
                                    {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                    {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8}, {3, 8, 9},
                                    {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
    auto unitPush = [&](double x, double y, double z) {
      const double l = std::sqrt(x * x + y * y + z * z);
      dirs.push_back({x / l, y / l, z / l});
      return uint32_t(dirs.size() - 1);
    };
    for (const auto &p : ico) unitPush(p[0], p[1], p[2]);
    for (const auto &f : ifaces) faces.push_back({f[0], f[1], f[2]});
    for (int round = 0; round < 2; ++round) {
      std::vector<std::array<uint32_t, 3>> next;
      std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
      auto middle = [&](uint32_t a, uint32_t b) {
        // Sorted, since the two faces on an edge name its ends in opposite order. Both then get
        // the same midpoint, and no direction is stored twice.
        const auto key = std::make_pair(std::min(a, b), std::max(a, b));
        auto it = mid.find(key);
        if (it != mid.end()) return it->second;
        const uint32_t m = unitPush(dirs[a][0] + dirs[b][0], dirs[a][1] + dirs[b][1], dirs[a][2] + dirs[b][2]);
        mid[key] = m;
        return m;
      };
      for (const auto &f : faces) {
        const uint32_t ab = middle(f[0], f[1]), bc = middle(f[1], f[2]), ca = middle(f[2], f[0]);
        // Three corner faces and the middle one, each with the winding of the face they replace.
        next.push_back({f[0], ab, ca});
        next.push_back({f[1], bc, ab});
        next.push_back({f[2], ca, bc});
        next.push_back({ab, bc, ca});
      }
      faces.swap(next);
    }
    std::vector<int> at(dirs.size(), -1);
    for (size_t k = 0; k < dirs.size(); ++k) {
      // Aimed from outside and ending at the box centre, so a hit lies on the near side. A miss
      // leaves -1, and the faces using that direction are dropped below.
      const double from[3] = {c[0] + reach * dirs[k][0], c[1] + reach * dirs[k][1], c[2] + reach * dirs[k][2]};
      const double in[3] = {-dirs[k][0], -dirs[k][1], -dirs[k][2]};
      double hit[3];
      if (!firstHit(ray, g, from, in, reach, hit)) continue;
      at[k] = static_cast<int>(v.size() / 3);
      local(hit);
    }
    for (const auto &f : faces)
      if (at[f[0]] >= 0 && at[f[1]] >= 0 && at[f[2]] >= 0)
        idx.insert(idx.end(), {uint32_t(at[f[0]]), uint32_t(at[f[1]]), uint32_t(at[f[2]])});
  }
  dGeomDestroy(ray);
  if (idx.empty()) return "";
  return "\"type\":\"triangles\",\"vertices\":\"" + base64Of(v) + "\",\"indices\":\"" + base64Of(idx) + "\"";
}

// The shape fields of a geom the page can draw, or "".
std::string shapeFields(dGeomID g) {
  switch (dGeomGetClass(g)) {
    case dClassSphere:
      return "\"type\":\"sphere\",\"r\":" + num(dGeomSphereGetRadius(g));
    case dClassBox: {
      dVec3 l;
      dGeomBoxGetLengths(g, l);
      return "\"type\":\"box\",\"lx\":" + num(l[0]) + ",\"ly\":" + num(l[1]) + ",\"lz\":" + num(l[2]);
    }
    case dClassCapsule: {
      dScalar r, len;
      dGeomCapsuleGetParams(g, &r, &len);
      return "\"type\":\"capsule\",\"r\":" + num(r) + ",\"len\":" + num(len);
    }
    case dClassCylinder: {
      dScalar r, len;
      dGeomCylinderGetParams(g, &r, &len);
      return "\"type\":\"cylinder\",\"r\":" + num(r) + ",\"len\":" + num(len);
    }
    case dClassTriMesh:
      return meshFields(g);
    case dClassConvex:
    case dClassHeightfield:
      return rayTracedFields(g);
    default:
      return "";
  }
}

// One drawable shape as page data, or "" for a class the page cannot draw.
// `local`: the pose relative to the body (attached geoms), else the world pose.
// A transform is drawn as the geom it wraps, placed through it.
std::string shapeJson(dGeomID g, bool local) {
  Pose pose = poseOf(g, local);
  // The wrapped geom's own pose counts as relative to the transform, hence poseOf(inner, false).
  // Only one level is unwrapped: a transform inside a transform yields no fields and is dropped.
  if (dGeomGetClass(g) == dClassTransform) {
    dGeomID inner = dGeomTransformGetGeom(g);
    if (inner == nullptr) return "";
    pose = compose(pose, poseOf(inner, false));
    g = inner;
  }
  const std::string fields = shapeFields(g);
  if (fields.empty()) return "";
  return "{" + fields + ",\"pos\":" + vec(pose.p, 3) + ",\"quat\":" + vec(pose.q, 4) + "}";
}

}  // namespace

// Walks a space and the spaces inside it, adding drawable geoms without a body to statics_ and
// taking the ground height from a plane. Poses are read once, here, so such a geom is drawn where
// it stood at this call even if it moves later.
void Replay::addStaticGeoms(dSpaceID space) {
  if (space == nullptr) return;
  std::string statics;
  const int n = dSpaceGetNumGeoms(space);
  for (int i = 0; i < n; ++i) {
    dGeomID g = dSpaceGetGeom(space, i);
    if (dGeomIsSpace(g)) {
      addStaticGeoms(reinterpret_cast<dSpaceID>(g));
      continue;
    }
    if (dGeomGetClass(g) == dClassPlane) {
      // A floor: the page draws it as the ground grid.
      dVec4 p;
      dGeomPlaneGetParams(g, p);
      // Only the first plane facing up counts; p[2] above 0.99 allows a tilt of about 8 degrees.
      // The plane is a*x + b*y + c*z = d, so its height at x = y = 0 is d / c. Other planes, such
      // as bin walls, are not drawn.
      if (p[2] > 0.99f && !has_plane_) {
        has_plane_ = true;
        plane_z_ = p[3] / p[2];
      }
      continue;
    }
    if (dGeomGetBody(g) != nullptr) continue;
    const std::string s = shapeJson(g, false);
    if (s.empty()) continue;
    if (!statics_.empty()) statics_ += ",";
    statics_ += s;
  }
}

Replay::Replay(Scene &scene, const std::string &title, double dt, long planned_steps)
    : title_(title), dt_(dt), scene_(&scene), bodies_(scene.bodies.size()), joints_(scene.joints.size()) {
  scene.contacts.points = &step_contacts_;
  addStaticGeoms(scene.contacts.space);
  // Bytes one frame adds: its bodies, two points of three floats per joint and a 32-bit contact
  // index. Keep this in step with what capture() stores.
  const size_t frame_bytes = bodies_ * kBodyFrameBytes + joints_ * 6 * 4 + 4;
  // Base64 makes four characters of three bytes.
  const size_t raw_budget = kPageBudget / 4 * 3 - (2u << 20) - kContactBudget;
  // One frame more than steps, for the one at time 0. The budget above is an unsigned subtraction,
  // so kPageBudget must stay large enough to leave it positive.
  const size_t per_frame_all = frame_bytes * static_cast<size_t>(std::max(planned_steps, 1L) + 1);
  // Rounded up: data 2.5 times the budget means keeping every third step. This is fixed from
  // planned_steps, so a longer run makes a larger page.
  stride_ = static_cast<long>((per_frame_all + raw_budget - 1) / raw_budget);
  stride_ = std::max(stride_, 1L);
  // A slight overestimate: 1000 steps at stride 3 give 333 + 2 = 335, against 334 frames taken.
  const size_t frames = static_cast<size_t>(std::max(planned_steps, 1L) / stride_ + 2);
  contact_cap_ = std::max<size_t>(1, kContactBudget / (7 * sizeof(float)) / frames);

  bodies_json_ = "[";
  // A body without shapes still gets an entry, so that entry i matches pose i of each frame.
  for (size_t i = 0; i < bodies_; ++i) {
    std::string shapes;
    for (dGeomID g = dBodyGetFirstGeom(scene.bodies[i]); g != nullptr; g = dBodyGetNextGeom(g)) {
      const std::string s = shapeJson(g, true);
      if (s.empty()) continue;
      shapes += (shapes.empty() ? "" : ",") + s;
    }
    bodies_json_ += std::string(i ? "," : "") + "{\"shapes\":[" + shapes + "]}";
  }
  bodies_json_ += "]";
  // The start state. step_contacts_ is still empty, so this frame has no contacts.
  capture(scene, 0.0);
}

Replay::~Replay() {
  // Cleared only if it is still ours, since another recorder may have attached to the scene
  // meanwhile.
  if (scene_->contacts.points == &step_contacts_) scene_->contacts.points = nullptr;
}

void Replay::afterStep(const Scene &scene, long step_index) {
  // With stride 3, steps 2, 5 and 8 are kept and stamped 3, 6 and 9 times dt_. Taking time from
  // the index avoids a growing rounding error.
  if ((step_index + 1) % stride_ == 0) capture(scene, (step_index + 1) * dt_);
}

// Appends one frame to each array. Frames have no header: body i of frame f is pose f * bodies_ +
// i, which holds only while the scene keeps its bodies. Poses are those after the step, contacts
// those found before it.
void Replay::capture(const Scene &scene, double time) {
  for (dBodyID b : scene.bodies) {
    const dScalar *p = dBodyGetPosition(b);
    const dScalar *q = dBodyGetQuaternion(b);
    const float v[7] = {p[0], p[1], p[2], q[0], q[1], q[2], q[3]};
    poses_.insert(poses_.end(), v, v + 7);
  }
  islandsOf(scene.bodies, &islands_);
  for (dJointID j : scene.joints) {
    float a[6];
    jointAnchors(j, a);
    anchors_.insert(anchors_.end(), a, a + 6);
  }
  // At most contact_cap_ markers a frame, spread evenly over its contacts.
  const size_t n = step_contacts_.size(), keep = std::min(n, contact_cap_);
  for (size_t k = 0; k < keep; ++k) {
    // With 10 contacts and room for 4 this picks 0, 2, 5 and 7. Without contacts the loop does not
    // run, so keep is not 0 here.
    const dContactPoint &c = step_contacts_[k * n / keep];
    const float v[7] = {c.pos[0], c.pos[1], c.pos[2], c.normal[0], c.normal[1], c.normal[2], c.depth};
    contacts_.insert(contacts_.end(), v, v + 7);
  }
  // The running total of markers, where this frame's end and the next one's begin; needed because
  // their number varies.
  contact_start_.push_back(static_cast<uint32_t>(contacts_.size() / 7));
  times_.push_back(time);
}

bool Replay::write(const std::string &path, std::string *error) const {
  // Frame the camera on everything the run visits.
  double lo[3] = {1e30, 1e30, 1e30}, hi[3] = {-1e30, -1e30, -1e30};
  // Only body positions count, not the size of shapes or static geoms. Non-finite values are
  // skipped so that one diverged body cannot spoil the view.
  for (size_t i = 0; i + 7 <= poses_.size(); i += 7)
    for (int k = 0; k < 3; ++k) {
      if (!std::isfinite(poses_[i + k])) continue;
      lo[k] = std::min(lo[k], double(poses_[i + k]));
      hi[k] = std::max(hi[k], double(poses_[i + k]));
    }
  // Still inverted, so no finite position was recorded: fall back to a box from -1 to 1 in x and y
  // and 0 to 1 in z.
  if (lo[0] > hi[0]) {
    for (int k = 0; k < 3; ++k) lo[k] = -1, hi[k] = 1;
    lo[2] = 0;
  }
  const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 0.3});
  // Bodies without shapes are drawn as balls of a size that suits the scene.
  const double marker = std::min(std::max(0.03 * extent, 0.01), 0.08);
  const double ground_z = has_plane_ ? plane_z_ : lo[2] - 2 * marker;
  const double target[3] = {(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2,
                            std::max((lo[2] + hi[2]) / 2, ground_z)};
  const double dist = 2.0 * extent + 0.5;
  const double dir[3] = {0.45, -0.80, 0.40};
  const double norm = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  const double eye[3] = {target[0] + dist * dir[0] / norm, target[1] + dist * dir[1] / norm,
                         target[2] + dist * dir[2] / norm};
  const double centre[2] = {target[0], target[1]};
  // Grid lines a metre apart, or ten centimetres for small scenes.
  const double cell = extent < 3 ? 0.1 : 1.0;
  // Twice the extent plus ten cells on each side, rounded up to whole cells: extent 10 gives 40
  // cells of 1.
  const double grid = cell * std::ceil((2 * extent + 2 * cell * 10) / cell);

  std::string json = "{\"title\":" + jsonString(title_) + ",\"frames\":" +
                     std::to_string(times_.size()) + ",\"frameDt\":" + num(dt_ * stride_) +
                     ",\"marker\":" + num(marker) + ",\"normalLength\":" + num(std::min(0.05 * extent, 0.25)) + "," +
                     "\"bodies\":" + bodies_json_ + ",\"statics\":[" + statics_ + "],\"joints\":[";
  for (size_t j = 0; j < joints_; ++j) json += j ? ",{}" : "{}";
  json += "],\"times\":[";
  for (size_t f = 0; f < times_.size(); ++f) json += (f ? "," : "") + num(times_[f]);
  json += "],\"camera\":{\"eye\":" + vec(eye, 3) + ",\"target\":" + vec(target, 3) + "}";
  json += ",\"ground\":{\"z\":" + num(ground_z) + ",\"center\":" + vec(centre, 2) +
          ",\"size\":" + num(grid) + ",\"divisions\":" + num(std::round(grid / cell)) + "}";
  json += ",\"poses\":\"" + base64Of(poses_) + "\",\"islands\":\"" + base64Of(islands_) +
          "\",\"anchors\":\"" + base64Of(anchors_) + "\",\"contacts\":\"" + base64Of(contacts_) +
          "\",\"contactStart\":\"" + base64Of(contact_start_) + "\"}";

  // Fill the template's three slots.
  std::string page = kReplayPage;
  // Each slot is replaced where it first occurs. The texts are passed as C strings, which suits
  // the data because jsonString() escapes null bytes; json must stay unchanged until the loop
  // ends.
  const std::pair<const char *, const char *> slots[] = {
      {"/*ZEL_DATA*/", json.c_str()}, {"/*ZEL_THREE*/", kReplayThree}, {"/*ZEL_VIEWER*/", kReplayViewer}};
  for (const auto &slot : slots) {
    const size_t at = page.find(slot.first);
    if (at == std::string::npos) {
      *error = std::string("page template lacks ") + slot.first;
      return false;
    }
    page.replace(at, std::strlen(slot.first), slot.second);
  }

  // Written beside the target and renamed when complete, so a failed write leaves an earlier page
  // at `path` as it was. `error` must not be null, as each failure stores its message there.
  const std::string tmp = path + ".part";
  FILE *out = std::fopen(tmp.c_str(), "wb");
  if (out == nullptr) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    return false;
  }
  const bool wrote = std::fwrite(page.data(), 1, page.size(), out) == page.size();
  // Kept because fclose() may overwrite errno before the message is built.
  const int saved = errno;
  // fclose() stands first so that it runs even after a short write. It can itself fail when the
  // last buffered bytes go out, so its result counts too.
  if (std::fclose(out) != 0 || !wrote) {
    *error = "cannot write '" + path + "': " + std::strerror(wrote ? errno : saved);
    std::remove(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = "cannot write '" + path + "': " + std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace zelscenes
