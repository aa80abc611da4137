// miniZEL: the world export in the dynamics interchange text format.
//
// The text is a script of nested tables, written top to bottom in one pass:
//
//   -- Dynamics Interchange Format v0.1
//
//   world = dynamics.world {           world block: gravity, ERP, CFM,
//   	gravity = {0,0,-9.81},            auto-disable defaults
//   	...
//   }
//   body = {}
//   body[0] = dynamics.body {          one block per body, list order; the
//   	world = world,                    body's tag becomes its index so that
//   	...                               the joints can name it
//   }
//   joint = {}
//   joint[0] = dynamics.hinge_joint {  one block per joint, list order
//   	world = world,
//   	body = {body[0],body[1]}
//   	...
//   }
//
// Lines inside blocks start with one tab per depth. Each joint kind and each
// geom class has its own writer, found by kind or class number in a table, so
// a new kind or class is one function and one table entry.
#include <minizel/world_export.h>

#include <cstdio>

#include "collision/geom.h"
#include "collision/shapes/cylinder.h"
#include "collision/shapes/primitives.h"
#include "collision/shapes/ray.h"
#include "dynamics/objects.h"
#include "joints/amotor.h"
#include "joints/ball.h"
#include "joints/contact.h"
#include "joints/fixed.h"
#include "joints/hinge.h"
#include "joints/hinge2.h"
#include "joints/joint.h"
#include "joints/limits.h"
#include "joints/lmotor.h"
#include "joints/piston.h"
#include "joints/pr.h"
#include "joints/pu.h"
#include "joints/slider.h"
#include "joints/universal.h"

namespace {

constexpr int kPrecision = 7;  // significant digits of every number

class DifWriter {
 public:
  DifWriter(FILE *file, const char *prefix) : f_(file), prefix_(prefix) {}

  FILE *file() const { return f_; }
  const char *prefix() const { return prefix_; }
  void setDepth(int depth) { depth_ = depth; }

  // Literal text, no indentation.
  void raw(const char *text) { std::fputs(text, f_); }

  void number(dScalar v) {
    if (v == dInfinity)
      raw("inf");
    else if (v == -dInfinity)
      raw("-inf");
    else
      std::fprintf(f_, "%.*g", kPrecision, static_cast<double>(v));
  }
  // "{a,b,...}"
  void numbers(const dScalar *v, int n) {
    std::fputc('{', f_);
    for (int i = 0; i < n; ++i) {
      if (i > 0) std::fputc(',', f_);
      number(v[i]);
    }
    std::fputc('}', f_);
  }

  void indent() {
    for (int i = 0; i < depth_; ++i) std::fputc('\t', f_);
  }

  void intLine(const char *key, int v) {
    indent();
    std::fprintf(f_, "%s = %d,\n", key, v);
  }
  void unsignedLine(const char *key, unsigned v) {
    indent();
    std::fprintf(f_, "%s = %u,\n", key, v);
  }
  void numberLine(const char *key, dScalar v) {
    indent();
    std::fprintf(f_, "%s = ", key);
    number(v);
    raw(",\n");
  }
  // n numbers as one braced list: 3 for a vector, 4 for a quaternion.
  void vectorLine(const char *key, const dScalar *v, int n = 3) {
    indent();
    std::fprintf(f_, "%s = ", key);
    numbers(v, n);
    raw(",\n");
  }
  void quatLine(const char *key, const dScalar *q) { vectorLine(key, q, 4); }
  // A null value leaves the key alone on its line.
  void stringLine(const char *key, const char *value) {
    indent();
    if (value == nullptr)
      std::fprintf(f_, "%s\n", key);
    else
      std::fprintf(f_, "%s = \"%s\",\n", key, value);
  }
  // A line of its own at the current depth, e.g. "unknown joint".
  void textLine(const char *text) {
    indent();
    raw(text);
    std::fputc('\n', f_);
  }

  // opening is the block's whole first line, e.g. "auto_disable = {".
  void open(const char *opening) {
    textLine(opening);
    ++depth_;
  }
  void close() {
    --depth_;
    textLine("},");
  }

 private:
  FILE *f_;
  const char *prefix_;
  int depth_ = 0;
};

//---------------------------------- Limits and motors -------------------------------------------

// Index -1 names the blocks "limit" and "motor", index n "limitn" and "motorn".
void writeLimitMotor(DifWriter &w, const dxLimitMotor &lm, int index) {
  char opening[32];
  if (index < 0)
    std::snprintf(opening, sizeof opening, "limit = {");
  else
    std::snprintf(opening, sizeof opening, "limit%d = {", index);
  w.open(opening);
  w.numberLine("low_stop", lm.low_stop);
  w.numberLine("high_stop", lm.high_stop);
  if (lm.bounce != 0) w.numberLine("bounce", lm.bounce);
  w.open("ZEL = {");
  if (lm.stop_erp != 0) w.numberLine("stop_erp", lm.stop_erp);
  if (lm.stop_cfm != 0) w.numberLine("stop_cfm", lm.stop_cfm);
  w.close();
  w.close();

  if (index < 0)
    std::snprintf(opening, sizeof opening, "motor = {");
  else
    std::snprintf(opening, sizeof opening, "motor%d = {", index);
  w.open(opening);
  if (lm.vel != 0) w.numberLine("vel", lm.vel);
  if (lm.fmax != 0) w.numberLine("fmax", lm.fmax);
  w.open("ZEL = {");
  if (lm.fudge_factor != 0) w.numberLine("fudge_factor", lm.fudge_factor);
  if (lm.normal_cfm != 0) w.numberLine("normal_cfm", lm.normal_cfm);
  w.close();
  w.close();
}

//---------------------------------- Joint kinds -------------------------------------------------

// Stored values, in the frames each kind keeps them in: nothing is converted
// to world coordinates.

void writeBall(DifWriter &w, const dxJoint *j) {
  const auto *b = static_cast<const dxJointBall *>(j);
  w.vectorLine("anchor1", b->anchor1);
  w.vectorLine("anchor2", b->anchor2);
}

void writeHinge(DifWriter &w, const dxJoint *j) {
  const auto *h = static_cast<const dxJointHinge *>(j);
  w.vectorLine("anchor1", h->anchor1);
  w.vectorLine("anchor2", h->anchor2);
  w.vectorLine("axis1", h->axis1);
  w.vectorLine("axis2", h->axis2);
  w.quatLine("qrel", h->qrel);
  writeLimitMotor(w, h->limot, -1);
}

void writeSlider(DifWriter &w, const dxJoint *j) {
  const auto *s = static_cast<const dxJointSlider *>(j);
  w.vectorLine("axis1", s->axis1);
  w.quatLine("qrel", s->qrel);
  w.vectorLine("offset", s->offset);
  writeLimitMotor(w, s->limot, -1);
}

void writeFixed(DifWriter &w, const dxJoint *j) {
  const auto *x = static_cast<const dxJointFixed *>(j);
  w.quatLine("qrel", x->qrel);
  w.vectorLine("offset", x->offset);
}

// The copied contact description; each surface value only under its mode bit.
void writeContact(DifWriter &w, const dxJoint *j) {
  const dContactDesc &c = static_cast<const dxJointContact *>(j)->contact;
  const dSurfaceParams &sp = c.surface;
  const uint32_t mode = sp.mode;
  w.vectorLine("pos", c.geom.pos);
  w.vectorLine("normal", c.geom.normal);
  w.numberLine("depth", c.geom.depth);
  w.numberLine("mu", sp.mu);
  if (mode & dSurfaceMu2) w.numberLine("mu2", sp.mu2);
  if (mode & dSurfaceBounce) {
    w.numberLine("bounce", sp.bounce);
    w.numberLine("bounce_vel", sp.bounce_vel);
  }
  if (mode & dSurfaceSoftERP) w.numberLine("soft_ERP", sp.soft_erp);
  if (mode & dSurfaceSoftCFM) w.numberLine("soft_CFM", sp.soft_cfm);
  if (mode & dSurfaceMotion1) w.numberLine("motion1", sp.motion1);
  if (mode & dSurfaceMotion2) w.numberLine("motion2", sp.motion2);
  if (mode & dSurfaceSlip1) w.numberLine("slip1", sp.slip1);
  if (mode & dSurfaceSlip2) w.numberLine("slip2", sp.slip2);
  // The two friction approximation bits of the friction directions, as 0..3.
  if (mode & (dSurfaceFrictionApprox1 | dSurfaceFrictionApprox2))
    w.intLine("friction_approximation", static_cast<int>((mode >> 12) & 3));
  if (mode & dSurfaceFDir1) w.vectorLine("fdir1", c.fdir1);
}

void writeUniversal(DifWriter &w, const dxJoint *j) {
  const auto *u = static_cast<const dxJointUniversal *>(j);
  w.vectorLine("anchor1", u->anchor1);
  w.vectorLine("anchor2", u->anchor2);
  w.vectorLine("axis1", u->axis1);
  w.vectorLine("axis2", u->axis2);
  w.quatLine("qrel1", u->qrel1);
  w.quatLine("qrel2", u->qrel2);
  writeLimitMotor(w, u->limot1, 1);
  writeLimitMotor(w, u->limot2, 2);
}

void writeHinge2(DifWriter &w, const dxJoint *j) {
  const auto *h = static_cast<const dxJointHinge2 *>(j);
  w.vectorLine("anchor1", h->anchor1);
  w.vectorLine("anchor2", h->anchor2);
  w.vectorLine("axis1", h->axis1);
  w.vectorLine("axis2", h->axis2);
  w.vectorLine("v1", h->v1);
  w.vectorLine("v2", h->v2);
  w.numberLine("susp_erp", h->susp_erp);
  w.numberLine("susp_cfm", h->susp_cfm);
  writeLimitMotor(w, h->limot1, 1);
  writeLimitMotor(w, h->limot2, 2);
}

void writePR(DifWriter &w, const dxJoint *j) {
  const auto *r = static_cast<const dxJointPR *>(j);
  w.vectorLine("anchor2", r->anchor2);
  w.vectorLine("axisR1", r->axisR1);
  w.vectorLine("axisR2", r->axisR2);
  w.vectorLine("axisP1", r->axisP1);
  w.quatLine("qrel", r->qrel);
  w.vectorLine("offset", r->offset);
  writeLimitMotor(w, r->limotP, 1);
  writeLimitMotor(w, r->limotR, 2);
}

void writePU(DifWriter &w, const dxJoint *j) {
  const auto *u = static_cast<const dxJointPU *>(j);
  w.vectorLine("anchor1", u->anchor1);
  w.vectorLine("anchor2", u->anchor2);
  w.vectorLine("axis1", u->axis1);
  w.vectorLine("axis2", u->axis2);
  w.vectorLine("axisP", u->axisP);
  w.quatLine("qrel1", u->qrel1);
  w.quatLine("qrel2", u->qrel2);
  writeLimitMotor(w, u->limot1, 1);
  writeLimitMotor(w, u->limot2, 2);
  writeLimitMotor(w, u->limotP, 3);
}

void writePiston(DifWriter &w, const dxJoint *j) {
  const auto *p = static_cast<const dxJointPiston *>(j);
  w.vectorLine("anchor1", p->anchor1);
  w.vectorLine("anchor2", p->anchor2);
  w.vectorLine("axis1", p->axis1);
  w.vectorLine("axis2", p->axis2);
  w.quatLine("qrel", p->qrel);
  writeLimitMotor(w, p->limotP, 1);
  writeLimitMotor(w, p->limotR, 2);
}

// "rel = {a,b,c}," and "axis1" to "axis3" of both motors.
void writeMotorAxes(DifWriter &w, const int *rel, const dVec3 *axis) {
  w.indent();
  std::fprintf(w.file(), "rel = {%d,%d,%d},\n", rel[0], rel[1], rel[2]);
  w.vectorLine("axis1", axis[0]);
  w.vectorLine("axis2", axis[1]);
  w.vectorLine("axis3", axis[2]);
}

void writeAMotor(DifWriter &w, const dxJoint *j) {
  const auto *m = static_cast<const dxJointAMotor *>(j);
  w.unsignedLine("num", static_cast<unsigned>(m->num));
  w.intLine("mode", m->mode);
  writeMotorAxes(w, m->rel, m->axis);
  for (int i = 0; i < 3; ++i) writeLimitMotor(w, m->limot[i], i + 1);
  w.numberLine("angle1", m->angle[0]);
  w.numberLine("angle2", m->angle[1]);
  w.numberLine("angle3", m->angle[2]);
}

void writeLMotor(DifWriter &w, const dxJoint *j) {
  const auto *m = static_cast<const dxJointLMotor *>(j);
  w.intLine("num", m->num);
  writeMotorAxes(w, m->rel, m->axis);
  for (int i = 0; i < 3; ++i) writeLimitMotor(w, m->limot[i], i + 1);
}

// Kinds without fields of their own in the format.
void writeUnknown(DifWriter &w, const dxJoint *) { w.textLine("unknown joint"); }

struct JointKindEntry {
  const char *name;  // "%s_joint" in the block's opening line
  void (*write)(DifWriter &, const dxJoint *);
};

// By dJointKind. Kinds whose unit is not in the library yet keep their name
// and the unknown-joint body until their writer is added.
constexpr JointKindEntry kJointKinds[dJointKindCount] = {
    /* 0  (none)        */ {"unknown", writeUnknown},
    /* 1  ball          */ {"ball", writeBall},
    /* 2  hinge         */ {"hinge", writeHinge},
    /* 3  slider        */ {"slider", writeSlider},
    /* 4  contact       */ {"contact", writeContact},
    /* 5  universal     */ {"universal", writeUniversal},
    /* 6  hinge-2       */ {"ZEL_hinge2", writeHinge2},
    /* 7  fixed         */ {"fixed", writeFixed},
    /* 8  null          */ {"null", writeUnknown},
    /* 9  angular motor */ {"ZEL_angular_motor", writeAMotor},
    /* 10 linear motor  */ {"ZEL_linear_motor", writeLMotor},
    /* 11 plane-2D      */ {"unknown", writeUnknown},
    /* 12 PR            */ {"PR", writePR},
    /* 13 PU            */ {"PU", writePU},
    /* 14 piston        */ {"piston", writePiston},
    /* 15 double ball   */ {"unknown", writeUnknown},
    /* 16 double hinge  */ {"unknown", writeUnknown},
    /* 17 transmission  */ {"unknown", writeUnknown},
};

const JointKindEntry &jointKindEntry(const dxJoint *j) {
  const int kind = j->Kind();
  return (kind >= 0 && kind < dJointKindCount) ? kJointKinds[kind] : kJointKinds[0];
}

//---------------------------------- Geom classes ------------------------------------------------

void writeSphere(DifWriter &w, const dxGeom *g) {
  w.stringLine("type", "sphere");
  w.numberLine("radius", static_cast<const dxSphere *>(g)->radius);
}

void writeBox(DifWriter &w, const dxGeom *g) {
  w.stringLine("type", "box");
  w.vectorLine("sides", static_cast<const dxBox *>(g)->side);
}

void writeCapsule(DifWriter &w, const dxGeom *g) {
  const auto *c = static_cast<const dxCapsule *>(g);
  w.stringLine("type", "capsule");
  w.numberLine("radius", c->radius);
  w.numberLine("length", c->length);
}

void writeCylinder(DifWriter &w, const dxGeom *g) {
  const auto *c = static_cast<const dxCylinder *>(g);
  w.stringLine("type", "cylinder");
  w.numberLine("radius", c->radius);
  w.numberLine("length", c->length);
}

void writeRay(DifWriter &w, const dxGeom *g) {
  w.stringLine("type", "ray");
  w.numberLine("length", static_cast<const dxRay *>(g)->length);
}

void writePlane(DifWriter &w, const dxGeom *g) {
  const auto *p = static_cast<const dxPlane *>(g);
  w.stringLine("type", "plane");
  w.vectorLine("normal", p->p);
  w.numberLine("d", p->p[3]);
}

// Classes whose shape data the format leaves out.
void writeConvex(DifWriter &w, const dxGeom *) { w.stringLine("type", "convex"); }
void writeTriMesh(DifWriter &w, const dxGeom *) { w.stringLine("type", "trimesh"); }
void writeHeightfield(DifWriter &w, const dxGeom *) { w.stringLine("type", "heightfield"); }

struct GeomClassEntry {
  void (*write)(DifWriter &, const dxGeom *);  // null: the class writes no lines of its own
};

// By dGeomClassId. Transforms, spaces and user classes write only the lines
// every geom has.
constexpr GeomClassEntry kGeomClasses[dClassCount] = {
    /* 0  sphere        */ {writeSphere},
    /* 1  box           */ {writeBox},
    /* 2  capsule       */ {writeCapsule},
    /* 3  cylinder      */ {writeCylinder},
    /* 4  plane         */ {writePlane},
    /* 5  ray           */ {writeRay},
    /* 6  convex        */ {writeConvex},
    /* 7  transform     */ {nullptr},
    /* 8  trimesh       */ {writeTriMesh},
    /* 9  heightfield   */ {writeHeightfield},
    /* 10 simple space  */ {nullptr},
    /* 11 hash space    */ {nullptr},
    /* 12 SAP space     */ {nullptr},
    /* 13 quadtree      */ {nullptr},
    /* 14-17 user       */ {nullptr}, {nullptr}, {nullptr}, {nullptr},
};

void writeGeom(DifWriter &w, const dxGeom *g) {
  // The two masks are written without a trailing comma.
  if (g->category_bits != ~uint32_t(0)) {
    w.indent();
    std::fprintf(w.file(), "category_bits = %lu\n", static_cast<unsigned long>(g->category_bits));
  }
  if (g->collide_bits != ~uint32_t(0)) {
    w.indent();
    std::fprintf(w.file(), "collide_bits = %lu\n", static_cast<unsigned long>(g->collide_bits));
  }
  if ((g->flags & dGeomFlagEnabled) == 0) w.intLine("disabled", 1);
  if (g->type >= 0 && g->type < dClassCount && kGeomClasses[g->type].write != nullptr)
    kGeomClasses[g->type].write(w, g);
}

//---------------------------------- World, bodies, joints ---------------------------------------

void writeAutoDisableSettings(DifWriter &w, const dxAutoDisable &ad) {
  // Thresholds as stored: squared speeds.
  w.numberLine("linear_threshold", ad.linear_threshold);
  w.numberLine("angular_threshold", ad.angular_threshold);
  w.intLine("average_samples", static_cast<int>(ad.average_samples));
  w.numberLine("idle_time", ad.idle_time);
  w.intLine("idle_steps", ad.idle_steps);
}

void writeWorld(DifWriter &w, const dxWorld *world) {
  std::fprintf(w.file(), "-- Dynamics Interchange Format v0.1\n\n%sworld = dynamics.world {\n",
               w.prefix());
  w.setDepth(1);
  w.vectorLine("gravity", world->gravity);
  w.open("ZEL = {");
  w.numberLine("ERP", world->ERP);
  w.numberLine("CFM", world->CFM);
  w.open("auto_disable = {");
  writeAutoDisableSettings(w, world->auto_disable);
  w.close();
  w.close();
  w.setDepth(0);
  w.raw("}\n");
}

bool anyNonZero(const dScalar *v) { return v[0] != 0 || v[1] != 0 || v[2] != 0; }

void writeBody(DifWriter &w, const dxBody *b, int index) {
  const char *p = w.prefix();
  std::fprintf(w.file(), "%sbody[%d] = dynamics.body {\n\tworld = %sworld,\n", p, index, p);
  w.setDepth(1);
  w.vectorLine("pos", b->pos);
  w.quatLine("q", b->q);
  w.vectorLine("lvel", b->lvel);
  w.vectorLine("avel", b->avel);
  w.numberLine("mass", b->mass.mass);
  w.raw("\tI = {");
  for (int r = 0; r < 3; ++r) {
    if (r > 0) w.raw(",");
    w.numbers(b->mass.I + 4 * r, 3);
  }
  w.raw("},\n");
  // Any non-zero component is state worth keeping (the default is zero).
  if (anyNonZero(b->mass.com)) w.vectorLine("com", b->mass.com);

  w.open("ZEL = {");
  if (b->flags & dBodyFlagFiniteRotation) w.intLine("finite_rotation", 1);
  if (b->flags & dBodyFlagDisabled) w.intLine("disabled", 1);
  if (b->flags & dBodyFlagNoGravity) w.intLine("no_gravity", 1);
  if (b->flags & dBodyFlagAutoDisable) {
    w.open("auto_disable = {");
    writeAutoDisableSettings(w, b->auto_disable);
    w.numberLine("time_left", b->time_left);
    w.intLine("steps_left", b->steps_left);
    w.close();
  }
  if (anyNonZero(b->facc)) w.vectorLine("facc", b->facc);
  if (anyNonZero(b->tacc)) w.vectorLine("tacc", b->tacc);
  if (b->flags & dBodyFlagFiniteAxis) w.vectorLine("finite_rotation_axis", b->finite_rotation_axis);
  w.close();

  if (b->first_geom != nullptr) {
    w.open("geometry = {");
    for (const dxGeom *g = b->first_geom; g != nullptr; g = g->body_next) {
      w.open("{");
      writeGeom(w, g);
      w.close();
    }
    w.close();
  }

  w.setDepth(0);
  w.raw("}\n");
}

void writeJoint(DifWriter &w, const dxJoint *j, int index) {
  const char *p = w.prefix();
  const JointKindEntry &kind = jointKindEntry(j);
  std::fprintf(w.file(), "%sjoint[%d] = dynamics.%s_joint {\n\tworld = %sworld,\n\tbody = {", p,
               index, kind.name, p);
  if (j->link[0].other != nullptr) std::fprintf(w.file(), "%sbody[%d]", p, j->link[0].other->tag);
  if (j->link[1].other != nullptr) std::fprintf(w.file(), ",%sbody[%d]", p, j->link[1].other->tag);
  w.raw("}\n");
  w.setDepth(1);
  kind.write(w, j);
  w.setDepth(0);
  w.raw("}\n");
}

}  // namespace

extern "C" ZEL_API void dWorldExportDIF(dWorldID world, FILE *file, const char *prefix) {
  DifWriter w(file, prefix != nullptr ? prefix : "");
  writeWorld(w, world);

  std::fprintf(file, "%sbody = {}\n", w.prefix());
  int n = 0;
  for (dxBody *b = world->first_body; b != nullptr; b = static_cast<dxBody *>(b->next)) {
    b->tag = n;  // the joints below name their bodies by this index
    writeBody(w, b, n);
    ++n;
  }

  std::fprintf(file, "%sjoint = {}\n", w.prefix());
  n = 0;
  for (dxJoint *j = world->first_joint; j != nullptr; j = static_cast<dxJoint *>(j->next))
    writeJoint(w, j, n++);
}
