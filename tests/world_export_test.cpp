// World export: every expected text below is written out by hand from the
// format's rules (tabs per depth, "key = value," lines, 7 significant digits,
// inf / -inf), never captured from the writer.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <minizel/minizel.h>

#include "collision/geom.h"
#include "dynamics/objects.h"
#include "joints/amotor.h"
#include "joints/ball.h"
#include "joints/contact.h"
#include "joints/fixed.h"
#include "joints/hinge.h"
#include "joints/hinge2.h"
#include "joints/lmotor.h"
#include "joints/piston.h"
#include "joints/pr.h"
#include "joints/pu.h"
#include "joints/slider.h"
#include "joints/universal.h"

namespace {

// Captures the export in memory. The stream sets buf and len only when it is flushed or closed, so
// fclose has to come before the string is built. The string is built from the length, not from a
// terminator, and the buffer belongs to the caller, hence the free after the copy. The prefix is
// passed on untouched, so a null pointer reaches the writer as null.
std::string exportText(dWorldID w, const char *prefix) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  dWorldExportDIF(w, f, prefix);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The text from the line "<prefix>joint = {}" on (exclusive).
std::string jointSection(const std::string &text, const std::string &prefix = "") {
  // The leading newline ties the match to the start of a line, so "joint = {}" is not found inside
  // "xjoint = {}" when the prefix is missing from the call. An empty joint list gives an empty
  // string, while a missing header gives the placeholder, which then shows up in the failed
  // comparison.
  const std::string marker = "\n" + prefix + "joint = {}\n";
  const size_t at = text.find(marker);
  return at == std::string::npos ? "<no joint list>" : text.substr(at + marker.size());
}

// The text between "<prefix>body = {}" and "<prefix>joint = {}".
std::string bodySection(const std::string &text, const std::string &prefix = "") {
  // The closing marker starts with the newline that ends the last body line, so one is added to b
  // to keep that newline in the result. With an empty list and no prefix, open is 11 characters
  // long and close is found at a + 10, sharing that newline. The length is then a + 11 - (a + 11)
  // = 0, and the result is empty, not the placeholder.
  const std::string open = "\n" + prefix + "body = {}\n";
  const std::string close = "\n" + prefix + "joint = {}\n";
  const size_t a = text.find(open);
  const size_t b = text.find(close);
  if (a == std::string::npos || b == std::string::npos) return "<no body list>";
  return text.substr(a + open.size(), b + 1 - (a + open.size()));
}

// Writes three scalars and leaves a fourth, padding element of a vector as it was. Taking a plain
// pointer lets the same helper fill one row of a matrix, as in m.I + 4.
void set3(dScalar *v, dScalar x, dScalar y, dScalar z) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}
// Fills quaternions in storage order, which is also the order the text shows, so set4(q, 1, 0, 0,
// 0) is expected as {1,0,0,0}.
void set4(dScalar *v, dScalar a, dScalar b, dScalar c, dScalar d) {
  v[0] = a;
  v[1] = b;
  v[2] = c;
  v[3] = d;
}

// The world block of a world with default settings.
std::string defaultWorldBlock(const std::string &p) {
  // Of the lines in this block, only the one that names the world takes the prefix; the indented
  // ones are the same for each caller. The values are those a world has straight after
  // dWorldCreate, so a test that changes a world setting has to spell out its own block.
  return "-- Dynamics Interchange Format v0.1\n"
         "\n" +
         p + "world = dynamics.world {\n"
         "\tgravity = {0,0,0},\n"
         "\tZEL = {\n"
         "\t\tERP = 0.2,\n"
         "\t\tCFM = 1e-05,\n"
         "\t\tauto_disable = {\n"
         "\t\t\tlinear_threshold = 0.0001,\n"
         "\t\t\tangular_threshold = 0.0001,\n"
         "\t\t\taverage_samples = 1,\n"
         "\t\t\tidle_time = 0,\n"
         "\t\t\tidle_steps = 10,\n"
         "\t\t},\n"
         "\t},\n"
         "}\n";
}

// A limit-and-motor block with the stop and motor at their defaults except
// for the world values, which the caller zeroes so that none is written.
const char *kBareLimitMotor =
    "\tlimit = {\n"
    "\t\tlow_stop = -inf,\n"
    "\t\thigh_stop = inf,\n"
    "\t\tZEL = {\n"
    "\t\t},\n"
    "\t},\n"
    "\tmotor = {\n"
    "\t\tZEL = {\n"
    "\t\t},\n"
    "\t},\n";

// Clears the four fields that a fresh joint holds as non-zero values, because the writer leaves
// out a line whose value is zero. The stops are not touched, nor are bounce, vel and fmax, which
// already write no line in a fresh joint. Call it before giving one of these four fields a test
// value, or that value is lost.
void zeroOptional(dxLimitMotor &lm) {
  lm.stop_erp = lm.stop_cfm = lm.fudge_factor = lm.normal_cfm = 0;
}

// A numbered limit-and-motor block whose only values are the two stops.
std::string stopsOnly(int n, const char *low, const char *high) {
  // The number goes on both the limit and the motor heading, since one dxLimitMotor produces the
  // pair. The stops come in as ready text such as "-inf" or "0.5", so no number formatting in the
  // test can hide a formatting error in the writer. The empty ZEL blocks are expected even when
  // they hold no line.
  const std::string k = std::to_string(n);
  return "\tlimit" + k + " = {\n\t\tlow_stop = " + low + ",\n\t\thigh_stop = " + high +
         ",\n"
         "\t\tZEL = {\n"
         "\t\t},\n"
         "\t},\n"
         "\tmotor" +
         k +
         " = {\n"
         "\t\tZEL = {\n"
         "\t\t},\n"
         "\t},\n";
}

// Gives each test its own library session and an empty world, so list indices start from zero and
// no setting leaks from one test to the next. Tests leave their bodies and joints for
// dWorldDestroy to clear, but geoms are not part of the world, and a test that creates them
// destroys them itself before TearDown runs.
class WorldExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The library has to be initialised before the first world is made; TearDown undoes the two
    // steps in reverse.
    dInitZEL();
    world = dWorldCreate();
  }
  void TearDown() override {
    // The world goes first, while the library it relies on is still open.
    dWorldDestroy(world);
    dCloseZEL();
  }
  dWorldID world = nullptr;
};

TEST_F(WorldExport, EmptyWorldWritesWorldBlockAndEmptyListsWithPrefix) {
  struct Case {
    const char *prefix;
    std::string expected_prefix;
  };
  // The expected prefix is kept apart from the argument because a std::string cannot be built from
  // a null pointer. The middle case shows that a null prefix gives the same text as an empty one,
  // and the last that the prefix lands on the world, body and joint headings.
  for (const Case &c : {Case{"", ""}, Case{nullptr, ""}, Case{"w1_", "w1_"}}) {
    SCOPED_TRACE(c.expected_prefix);
    const std::string p = c.expected_prefix;
    EXPECT_EQ(exportText(world, c.prefix),
              defaultWorldBlock(p) + p + "body = {}\n" + p + "joint = {}\n");
  }
}

TEST_F(WorldExport, WorldBlockWritesSettingsAsStored) {
  // The gravity value -9.81 has no exact float form, but rounding to seven digits brings back the
  // short text.
  dWorldSetGravity(world, 0, 0.5f, -9.81f);
  dWorldSetERP(world, 0.75f);
  dWorldSetCFM(world, 1e-8f);
  dWorldSetAutoDisableLinearThreshold(world, 0.5f);  // stored 0.25
  // The threshold setters square their argument, so the sign is lost: -3 becomes 9. The export
  // shows the stored square, not the number passed in. Reading the text back through the same
  // setters would therefore square it twice.
  dWorldSetAutoDisableAngularThreshold(world, -3);   // stored 9
  dWorldSetAutoDisableAverageSamplesCount(world, 4);
  dWorldSetAutoDisableTime(world, 0.125f);
  // A negative step count is stored and written with its sign, unlike the angular threshold above
  // it.
  dWorldSetAutoDisableSteps(world, -3);
  // The prefix is joined on with no separator, so "x" gives "xworld". A caller who wants a dot or
  // an underscore has to put it in the prefix.
  EXPECT_EQ(exportText(world, "x"),
            "-- Dynamics Interchange Format v0.1\n"
            "\n"
            "xworld = dynamics.world {\n"
            "\tgravity = {0,0.5,-9.81},\n"
            "\tZEL = {\n"
            "\t\tERP = 0.75,\n"
            "\t\tCFM = 1e-08,\n"
            "\t\tauto_disable = {\n"
            "\t\t\tlinear_threshold = 0.25,\n"
            "\t\t\tangular_threshold = 9,\n"
            "\t\t\taverage_samples = 4,\n"
            "\t\t\tidle_time = 0.125,\n"
            "\t\t\tidle_steps = -3,\n"
            "\t\t},\n"
            "\t},\n"
            "}\n"
            "xbody = {}\n"
            "xjoint = {}\n");
}

TEST_F(WorldExport, NumbersHaveSevenSignificantDigitsAndNamedInfinities) {
  struct Case {
    float value;
    const char *text;
  };
  // The texts are those of a seven-digit %g. 1234567 fits in seven digits and stays plain, while
  // 12345678 needs eight and becomes 1.234568e+07. Small values switch to an exponent below 1e-4,
  // so 0.0001234567 is still written out and 1e-8 is not. Negative zero keeps its sign. The
  // integer entries compile inside braces only because a float holds them exactly; a larger
  // literal that does not fit needs an explicit float.
  const Case cases[] = {
      {INFINITY, "inf"},          {-INFINITY, "-inf"},        {0, "0"},
      {-0.0f, "-0"},              {0.1f, "0.1"},              {1e-8f, "1e-08"},
      {1234567, "1234567"},       {12345678, "1.234568e+07"}, {1.0f / 3, "0.3333333"},
      {-2.5e20f, "-2.5e+20"},     {FLT_MAX, "3.402823e+38"},  {0.0001234567f, "0.0001234567"},
  };
  dBodyID b = dBodyCreate(world);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // The value sits in the first and the last component, so it is checked next to both braces and
    // next to a comma, with a plain 1 between. One body serves the whole table because each pass
    // overwrites its velocity.
    dBodySetLinearVel(b, c.value, 1, c.value);
    const std::string line = std::string("\tlvel = {") + c.text + ",1," + c.text + "},\n";
    // Only the velocity line is searched for, which keeps the cases independent of the rest of the
    // body text. The second export is streamed into the failure message and runs only when the
    // check fails.
    EXPECT_NE(exportText(world, "").find(line), std::string::npos) << exportText(world, "");
  }
}

TEST_F(WorldExport, PlainBodyWritesNoOptionalLine) {
  dBodyID b = dBodyCreate(world);
  dBodySetPosition(b, 1, -2, 0.5f);
  // The zero centre of mass, the enabled state and the zero force and torque leave no trace in the
  // text. The ZEL block is still opened and closed with nothing in it, so a reader of the format
  // has to accept an empty block.
  EXPECT_EQ(bodySection(exportText(world, "")),
            "body[0] = dynamics.body {\n"
            "\tworld = world,\n"
            "\tpos = {1,-2,0.5},\n"
            "\tq = {1,0,0,0},\n"
            "\tlvel = {0,0,0},\n"
            "\tavel = {0,0,0},\n"
            "\tmass = 1,\n"
            "\tI = {{1,0,0},{0,1,0},{0,0,1}},\n"
            "\tZEL = {\n"
            "\t},\n"
            "}\n");
}

TEST_F(WorldExport, BodyWritesEveryOptionalLineWhenSet) {
  dBodyID b = dBodyCreate(world);  // time_left 0, steps_left 10 from the world
  // The quaternion already has length one, so the expected text is the same whether or not the
  // setter normalises it.
  const dQuat q = {0, 0, 1, 0};
  dBodySetQuaternion(b, q);
  dBodySetLinearVel(b, 0.25f, 0, 0);
  dBodySetAngularVel(b, 0, 0, -4);
  dMass m;
  // Clears the whole struct first, because it is a plain local and the set3 calls below skip the
  // padding element at the end of each inertia row.
  dMassSetZero(&m);
  m.mass = 2.5f;
  set3(m.com, 0.5f, 0, 0);  // one non-zero component is enough to keep
  // Inertia rows start four scalars apart, at 0, 4 and 8, though the text shows three columns. The
  // matrix has to stay symmetric, so 0.125 is stored twice, in row 0 column 1 and in row 1 column
  // 0.
  set3(m.I + 0, 0.25f, 0.125f, 0);
  set3(m.I + 4, 0.125f, 0.5f, 0);
  set3(m.I + 8, 0, 0, 0.75f);
  dBodySetMass(b, &m);
  dBodySetFiniteRotationMode(b, 1);
  dBodySetFiniteRotationAxis(b, 0, 0, 2);  // stored (0, 0, 1)
  // The later setters and the added force and torque do not wake the body: the text below still
  // expects disabled = 1.
  dBodyDisable(b);
  dBodySetGravityMode(b, 0);
  dBodySetAutoDisableFlag(b, 1);
  dBodySetAutoDisableLinearThreshold(b, 0.5f);  // stored 0.25
  dBodySetAutoDisableAngularThreshold(b, 2);    // stored 4
  dBodySetAutoDisableAverageSamplesCount(b, 3);
  // These two calls change the limits, not the running counters. The counters keep what they took
  // from the world when the body was created, so the text shows idle_time 1.5 beside time_left 0,
  // and idle_steps 7 beside steps_left 10.
  dBodySetAutoDisableTime(b, 1.5f);
  dBodySetAutoDisableSteps(b, 7);
  dBodyAddForce(b, 0, 0, -9.5f);
  dBodyAddTorque(b, 0, 2, 0);
  // The line order belongs to the writer and does not follow the calls above. The rotation axis,
  // for example, is set before the body is disabled but comes last in the ZEL block, after the
  // force and the torque.
  EXPECT_EQ(bodySection(exportText(world, "")),
            "body[0] = dynamics.body {\n"
            "\tworld = world,\n"
            "\tpos = {0,0,0},\n"
            "\tq = {0,0,1,0},\n"
            "\tlvel = {0.25,0,0},\n"
            "\tavel = {0,0,-4},\n"
            "\tmass = 2.5,\n"
            "\tI = {{0.25,0.125,0},{0.125,0.5,0},{0,0,0.75}},\n"
            "\tcom = {0.5,0,0},\n"
            "\tZEL = {\n"
            "\t\tfinite_rotation = 1,\n"
            "\t\tdisabled = 1,\n"
            "\t\tno_gravity = 1,\n"
            "\t\tauto_disable = {\n"
            "\t\t\tlinear_threshold = 0.25,\n"
            "\t\t\tangular_threshold = 4,\n"
            "\t\t\taverage_samples = 3,\n"
            "\t\t\tidle_time = 1.5,\n"
            "\t\t\tidle_steps = 7,\n"
            "\t\t\ttime_left = 0,\n"
            "\t\t\tsteps_left = 10,\n"
            "\t\t},\n"
            "\t\tfacc = {0,0,-9.5},\n"
            "\t\ttacc = {0,2,0},\n"
            "\t\tfinite_rotation_axis = {0,0,1},\n"
            "\t},\n"
            "}\n");
}

TEST_F(WorldExport, EachOptionalBodyLineStandsOnItsOwn) {
  // The axis flag without the mode, no gravity without the disabled flag,
  // the auto-disable block without the disabled flag, a torque without a
  // force.
  dBodyID b = dBodyCreate(world);
  // The axis is stored with length one, so (0, 3, 0) is written as {0,1,0}. The mode stays 0,
  // which leaves out the finite_rotation line but not the axis line.
  dBodySetFiniteRotationAxis(b, 0, 3, 0);
  dBodySetGravityMode(b, 0);
  dBodyAddTorque(b, 0, 0, 1);
  dBodySetAutoDisableFlag(b, 1);
  // The counters are written straight into the body, with values that differ from the limits (0
  // and 10). If the writer printed a limit in place of a counter, 0.5 and 2 would not appear.
  b->time_left = 0.5f;
  b->steps_left = 2;
  const std::string body = bodySection(exportText(world, ""));
  // The pattern runs without a gap from the opening of the ZEL block to the end of the body, so an
  // unexpected line anywhere in between breaks the match as surely as a missing one.
  EXPECT_NE(body.find("\tZEL = {\n"
                      "\t\tno_gravity = 1,\n"
                      "\t\tauto_disable = {\n"
                      "\t\t\tlinear_threshold = 0.0001,\n"
                      "\t\t\tangular_threshold = 0.0001,\n"
                      "\t\t\taverage_samples = 1,\n"
                      "\t\t\tidle_time = 0,\n"
                      "\t\t\tidle_steps = 10,\n"
                      "\t\t\ttime_left = 0.5,\n"
                      "\t\t\tsteps_left = 2,\n"
                      "\t\t},\n"
                      "\t\ttacc = {0,0,1},\n"
                      "\t\tfinite_rotation_axis = {0,1,0},\n"
                      "\t},\n"
                      "}\n"),
            std::string::npos)
      << body;
}

TEST_F(WorldExport, BodiesNewestFirstTaggedByIndexAndNamedWithPrefix) {
  dBodyID oldest = dBodyCreate(world);
  dBodyID middle = dBodyCreate(world);
  dBodyID newest = dBodyCreate(world);
  // All three tags start with the same useless number, so the values checked at the end can only
  // come from the export.
  oldest->tag = middle->tag = newest->tag = 99;
  dBodySetPosition(oldest, 3, 0, 0);
  dBodySetPosition(middle, 2, 0, 0);
  dBodySetPosition(newest, 1, 0, 0);
  dJointID j = dJointCreateNull(world, nullptr);
  // The oldest body is in the first slot and the newest in the second, so a correct reference
  // reads body[2],body[0]. Numbering in creation order would give body[0],body[2].
  dJointAttach(j, oldest, newest);

  // Builds one bare body entry, where x is the position that identifies the body. The bodies were
  // placed at 3, 2 and 1 from oldest to newest, so index n is expected to carry position n + 1.
  auto body = [](int n, int x) {
    return "pre.body[" + std::to_string(n) +
           "] = dynamics.body {\n"
           "\tworld = pre.world,\n"
           "\tpos = {" +
           std::to_string(x) +
           ",0,0},\n"
           "\tq = {1,0,0,0},\n"
           "\tlvel = {0,0,0},\n"
           "\tavel = {0,0,0},\n"
           "\tmass = 1,\n"
           "\tI = {{1,0,0},{0,1,0},{0,0,1}},\n"
           "\tZEL = {\n"
           "\t},\n"
           "}\n";
  };
  // The prefix is needed on references as well as on headings: a joint that named body[2] without
  // "pre." would point at a name the text never defines.
  EXPECT_EQ(exportText(world, "pre."), defaultWorldBlock("pre.") + "pre.body = {}\n" + body(0, 1) +
                                           body(1, 2) + body(2, 3) +
                                           "pre.joint = {}\n"
                                           "pre.joint[0] = dynamics.null_joint {\n"
                                           "\tworld = pre.world,\n"
                                           "\tbody = {pre.body[2],pre.body[0]}\n"
                                           "\tunknown joint\n"
                                           "}\n");
  // The export numbers the bodies by writing to their tag fields, so it changes the world it is
  // given. A caller that keeps its own data in a tag loses it on export, as the 99 is lost here.
  EXPECT_EQ(newest->tag, 0);
  EXPECT_EQ(middle->tag, 1);
  EXPECT_EQ(oldest->tag, 2);
}

TEST_F(WorldExport, JointBodyListFollowsTheSlots) {
  dBodyID b0 = dBodyCreate(world);  // index 1
  dBodyID b1 = dBodyCreate(world);  // index 0
  dJointCreateNull(world, nullptr);  // attached to nothing
  dJointID only_first = dJointCreateNull(world, nullptr);
  dJointAttach(only_first, b0, nullptr);
  dJointID only_second = dJointCreateNull(world, nullptr);
  dJointAttach(only_second, nullptr, b1);  // kept as (b1, none)
  dJointID both = dJointCreateNull(world, nullptr);
  dJointAttach(both, b1, b0);
  // Takes the inside of the braces as ready text, so no body, one body and two bodies share one
  // template. The body line has no comma at its end, and the expected text has to keep it that
  // way.
  auto joint = [](int n, const char *bodies) {
    return "joint[" + std::to_string(n) +
           "] = dynamics.null_joint {\n"
           "\tworld = world,\n"
           "\tbody = {" +
           bodies +
           "}\n"
           "\tunknown joint\n"
           "}\n";
  };
  // Joints are listed newest first, like bodies, so the last one created is joint[0] and the
  // unattached one comes last. A lone body is written without a comma or a placeholder for the
  // empty slot, so the text does not show which argument of dJointAttach it came in through.
  EXPECT_EQ(jointSection(exportText(world, "")), joint(0, "body[0],body[1]") +
                                                     joint(1, "body[0]") + joint(2, "body[1]") +
                                                     joint(3, ""));
}

TEST_F(WorldExport, BallAndFixedWriteTheirStoredFields) {
  dBodyID a = dBodyCreate(world);
  dBodyID b = dBodyCreate(world);
  dJointID ball = dJointCreateBall(world, nullptr);
  dJointAttach(ball, a, b);
  // The cast is not checked at run time, so the struct has to match the create call just above it.
  // The fields are then set directly, after the attach, so that they hold exactly these numbers
  // when the export runs.
  auto *bj = static_cast<dxJointBall *>(ball);
  set3(bj->anchor1, 1, 2, 3);
  set3(bj->anchor2, -4, 0.5f, 6);
  dJointID fixed = dJointCreateFixed(world, nullptr);
  // With one body attached, the list holds a single name. Body b is the newer of the two and so
  // has index 0.
  dJointAttach(fixed, b, nullptr);
  auto *fj = static_cast<dxJointFixed *>(fixed);
  set4(fj->qrel, 0.5f, -0.5f, 0.5f, 0.5f);
  set3(fj->offset, 0, 0, -1.25f);
  EXPECT_EQ(jointSection(exportText(world, "")),
            "joint[0] = dynamics.fixed_joint {\n"
            "\tworld = world,\n"
            "\tbody = {body[0]}\n"
            "\tqrel = {0.5,-0.5,0.5,0.5},\n"
            "\toffset = {0,0,-1.25},\n"
            "}\n"
            "joint[1] = dynamics.ball_joint {\n"
            "\tworld = world,\n"
            "\tbody = {body[1],body[0]}\n"
            "\tanchor1 = {1,2,3},\n"
            "\tanchor2 = {-4,0.5,6},\n"
            "}\n");
}

TEST_F(WorldExport, HingeWritesEveryLimitAndMotorLine) {
  dBodyID a = dBodyCreate(world);
  dJointID j = dJointCreateHinge(world, nullptr);
  dJointAttach(j, a, nullptr);
  auto *h = static_cast<dxJointHinge *>(j);
  set3(h->anchor1, 0, 2, 3);
  set3(h->anchor2, 1, 2, 3);
  set3(h->axis1, 0, 0, 1);
  set3(h->axis2, 0, -1, 0);
  set4(h->qrel, 1, 0, 0, 0);
  // One dxLimitMotor feeds two blocks of the text. The stops, bounce, stop_erp and stop_cfm go
  // under limit; vel, fmax, fudge_factor and normal_cfm go under motor. In each block the ERP, CFM
  // and fudge values sit one level deeper, inside ZEL. Here each optional field is non-zero, so
  // that no line is left out.
  dxLimitMotor &lm = h->limot;
  lm.low_stop = -1.5f;
  lm.high_stop = INFINITY;
  lm.bounce = 0.5f;
  lm.stop_erp = 0.8f;
  lm.stop_cfm = 1e-6f;
  lm.vel = -2;
  lm.fmax = 10;
  lm.fudge_factor = 0.25f;
  lm.normal_cfm = 3e-5f;
  EXPECT_EQ(jointSection(exportText(world, "")),
            "joint[0] = dynamics.hinge_joint {\n"
            "\tworld = world,\n"
            "\tbody = {body[0]}\n"
            "\tanchor1 = {0,2,3},\n"
            "\tanchor2 = {1,2,3},\n"
            "\taxis1 = {0,0,1},\n"
            "\taxis2 = {0,-1,0},\n"
            "\tqrel = {1,0,0,0},\n"
            "\tlimit = {\n"
            "\t\tlow_stop = -1.5,\n"
            "\t\thigh_stop = inf,\n"
            "\t\tbounce = 0.5,\n"
            "\t\tZEL = {\n"
            "\t\t\tstop_erp = 0.8,\n"
            "\t\t\tstop_cfm = 1e-06,\n"
            "\t\t},\n"
            "\t},\n"
            "\tmotor = {\n"
            "\t\tvel = -2,\n"
            "\t\tfmax = 10,\n"
            "\t\tZEL = {\n"
            "\t\t\tfudge_factor = 0.25,\n"
            "\t\t\tnormal_cfm = 3e-05,\n"
            "\t\t},\n"
            "\t},\n"
            "}\n");
}

TEST_F(WorldExport, FreshHingeAndSliderWriteTheWorldDefaultsOfTheirLimitMotor) {
  dBodyID a = dBodyCreate(world);
  dBodyID b = dBodyCreate(world);
  // The slider is created first and so comes out as joint[1], after the hinge. Its limit and motor
  // are deliberately left alone, while its other fields get fixed values.
  dJointID s = dJointCreateSlider(world, nullptr);
  dJointAttach(s, a, b);
  auto *sj = static_cast<dxJointSlider *>(s);
  set3(sj->axis1, 1, 0, 0);
  set4(sj->qrel, 1, 0, 0, 0);
  set3(sj->offset, 0.5f, 0, 0);
  dJointID h = dJointCreateHinge(world, nullptr);  // never attached: all zero
  auto *hj = static_cast<dxJointHinge *>(h);
  set3(hj->anchor1, 0, 0, 0);
  set3(hj->anchor2, 0, 0, 0);
  set3(hj->axis1, 1, 0, 0);
  set3(hj->axis2, 1, 0, 0);
  set4(hj->qrel, 1, 0, 0, 0);
  // The slider's limit and motor stay as created: the world's ERP and CFM
  // and a fudge factor of 1 are written, nothing else optional is.
  const char *default_limit_motor =
      "\tlimit = {\n"
      "\t\tlow_stop = -inf,\n"
      "\t\thigh_stop = inf,\n"
      "\t\tZEL = {\n"
      "\t\t\tstop_erp = 0.2,\n"
      "\t\t\tstop_cfm = 1e-05,\n"
      "\t\t},\n"
      "\t},\n"
      "\tmotor = {\n"
      "\t\tZEL = {\n"
      "\t\t\tfudge_factor = 1,\n"
      "\t\t\tnormal_cfm = 1e-05,\n"
      "\t\t},\n"
      "\t},\n";
  // Clearing the hinge's optional values puts both outcomes in one text: empty ZEL blocks for the
  // hinge, filled ones for the slider. Without this call the hinge would show the same four
  // default lines as the slider.
  zeroOptional(hj->limot);
  EXPECT_EQ(jointSection(exportText(world, "")),
            std::string("joint[0] = dynamics.hinge_joint {\n"
                        "\tworld = world,\n"
                        "\tbody = {}\n"
                        "\tanchor1 = {0,0,0},\n"
                        "\tanchor2 = {0,0,0},\n"
                        "\taxis1 = {1,0,0},\n"
                        "\taxis2 = {1,0,0},\n"
                        "\tqrel = {1,0,0,0},\n") +
                kBareLimitMotor +
                "}\n"
                "joint[1] = dynamics.slider_joint {\n"
                "\tworld = world,\n"
                "\tbody = {body[1],body[0]}\n"
                "\taxis1 = {1,0,0},\n"
                "\tqrel = {1,0,0,0},\n"
                "\toffset = {0.5,0,0},\n" +
                default_limit_motor + "}\n");
}

TEST_F(WorldExport, UniversalAndHinge2WriteNumberedBlocks) {
  dBodyID a = dBodyCreate(world);
  dBodyID b = dBodyCreate(world);
  dJointID uj = dJointCreateUniversal(world, nullptr);
  dJointAttach(uj, a, b);
  auto *u = static_cast<dxJointUniversal *>(uj);
  set3(u->anchor1, 1, 0, 0);
  set3(u->anchor2, 0, 1, 0);
  set3(u->axis1, 0, 0, 1);
  set3(u->axis2, 0, 1, 0);
  set4(u->qrel1, 1, 0, 0, 0);
  set4(u->qrel2, 0, 0, 0, 1);
  // Both blocks are cleared before the single values below are set; the other way round, stop_erp
  // and normal_cfm of the second block would be wiped. Each of those two is then set without its
  // usual partner, which shows that the lines of a ZEL block are written one by one and not in
  // pairs.
  zeroOptional(u->limot1);
  zeroOptional(u->limot2);
  u->limot1.low_stop = -1;
  u->limot2.high_stop = 2;
  u->limot2.vel = 3;  // motor 2 only
  u->limot2.stop_erp = 0.5f;  // without a stop CFM
  u->limot2.normal_cfm = 0.25f;  // without a fudge factor
  dJointID hj = dJointCreateHinge2(world, nullptr);
  // The bodies are attached in the opposite order to the universal joint, so the two entries must
  // show opposite body lists.
  dJointAttach(hj, b, a);
  auto *h = static_cast<dxJointHinge2 *>(hj);
  set3(h->anchor1, 0, 0, 1);
  set3(h->anchor2, 0, 0, -1);
  set3(h->axis1, 0, 0, 1);
  set3(h->axis2, 0, 1, 0);
  set3(h->v1, 1, 0, 0);
  set3(h->v2, 0, 1, 0);
  // The numbers 5 and 6 appear nowhere else in this test, so a writer that printed these vectors
  // would fail the exact comparison.
  set3(h->w1, 5, 5, 5);  // not written
  set3(h->w2, 6, 6, 6);
  h->susp_erp = 0.4f;
  h->susp_cfm = 0.015625f;
  zeroOptional(h->limot1);
  zeroOptional(h->limot2);
  // Equal stops are still written as two lines, 0.5 and 0.5; they are not merged or treated as
  // unset.
  h->limot1.low_stop = h->limot1.high_stop = 0.5f;
  EXPECT_EQ(jointSection(exportText(world, "")),
            "joint[0] = dynamics.ZEL_hinge2_joint {\n"
            "\tworld = world,\n"
            "\tbody = {body[0],body[1]}\n"
            "\tanchor1 = {0,0,1},\n"
            "\tanchor2 = {0,0,-1},\n"
            "\taxis1 = {0,0,1},\n"
            "\taxis2 = {0,1,0},\n"
            "\tv1 = {1,0,0},\n"
            "\tv2 = {0,1,0},\n"
            "\tsusp_erp = 0.4,\n"
            "\tsusp_cfm = 0.015625,\n" +
                stopsOnly(1, "0.5", "0.5") + stopsOnly(2, "-inf", "inf") +
                "}\n"
                "joint[1] = dynamics.universal_joint {\n"
                "\tworld = world,\n"
                "\tbody = {body[1],body[0]}\n"
                "\tanchor1 = {1,0,0},\n"
                "\tanchor2 = {0,1,0},\n"
                "\taxis1 = {0,0,1},\n"
                "\taxis2 = {0,1,0},\n"
                "\tqrel1 = {1,0,0,0},\n"
                "\tqrel2 = {0,0,0,1},\n" +
                stopsOnly(1, "-1", "inf") +
                "\tlimit2 = {\n"
                "\t\tlow_stop = -inf,\n"
                "\t\thigh_stop = 2,\n"
                "\t\tZEL = {\n"
                "\t\t\tstop_erp = 0.5,\n"
                "\t\t},\n"
                "\t},\n"
                "\tmotor2 = {\n"
                "\t\tvel = 3,\n"
                "\t\tZEL = {\n"
                "\t\t\tnormal_cfm = 0.25,\n"
                "\t\t},\n"
                "\t},\n"
                "}\n");
}

TEST_F(WorldExport, ContactWritesSurfaceValuesByModeBits) {
  // The braces zero the whole description, so members not set below hold no random values. Each
  // surface member then gets a distinct value even when a case does not switch it on, so a line
  // written without its mode bit would be seen.
  dContactDesc d{};
  set3(d.geom.pos, 1, 2, 3);
  set3(d.geom.normal, 0, 0, 1);
  d.geom.depth = 0.125f;
  d.surface.mu = INFINITY;
  d.surface.mu2 = 0.5f;
  d.surface.rho = 7;  // rolling is not part of the text
  d.surface.bounce = 0.25f;
  d.surface.bounce_vel = 0.0625f;
  d.surface.soft_erp = 0.75f;
  d.surface.soft_cfm = 1e-3f;
  d.surface.motion1 = -1;
  d.surface.motion2 = -2;
  d.surface.motionN = -3;
  d.surface.slip1 = 0.01f;
  d.surface.slip2 = 0.02f;
  set3(d.fdir1, 0, 1, 0);

  struct Case {
    uint32_t mode;
    const char *lines;
  };
  // Holds the lines in the writer's order, which is not the order of the bits: fdir1 comes last
  // although its bit is the second lowest in the mask. The string has to outlive the table below,
  // which keeps a pointer into it.
  const std::string all = "\tmu2 = 0.5,\n"
                          "\tbounce = 0.25,\n"
                          "\tbounce_vel = 0.0625,\n"
                          "\tsoft_ERP = 0.75,\n"
                          "\tsoft_CFM = 0.001,\n"
                          "\tmotion1 = -1,\n"
                          "\tmotion2 = -2,\n"
                          "\tslip1 = 0.01,\n"
                          "\tslip2 = 0.02,\n"
                          "\tfriction_approximation = 3,\n"
                          "\tfdir1 = {0,1,0},\n";
  // The full mask is spelled in plain numbers, so it also ties down the bit values behind the
  // named constants. The bounce bit yields two lines. The two friction bits share one line and add
  // up: the first gives 1, the second 2 and both together 3. With mode 0 the fixed part remains,
  // including mu, which needs no bit.
  const Case cases[] = {
      {0, ""},
      {0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x100 | 0x200 | 0x1000 | 0x2000, all.c_str()},
      {dSurfaceMu2, "\tmu2 = 0.5,\n"},
      {dSurfaceFDir1, "\tfdir1 = {0,1,0},\n"},
      {dSurfaceBounce, "\tbounce = 0.25,\n\tbounce_vel = 0.0625,\n"},
      {dSurfaceSoftERP | dSurfaceSlip2, "\tsoft_ERP = 0.75,\n\tslip2 = 0.02,\n"},
      {dSurfaceSoftCFM | dSurfaceMotion2, "\tsoft_CFM = 0.001,\n\tmotion2 = -2,\n"},
      {dSurfaceMotion1 | dSurfaceSlip1, "\tmotion1 = -1,\n\tslip1 = 0.01,\n"},
      // Normal motion, rolling and the normal's approximation bit add nothing.
      {dSurfaceMotionN | dSurfaceRolling | dSurfaceFrictionApproxN | 0x800, ""},
      {dSurfaceFrictionApprox1, "\tfriction_approximation = 1,\n"},
      {dSurfaceFrictionApprox2 | dSurfaceFrictionApproxN, "\tfriction_approximation = 2,\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    // Each case gets a world of its own, so the contact is always joint[0] and no joint from an
    // earlier case appears in the text. The fixture's world is not used here.
    dWorldID w = dWorldCreate();
    dBodyID b = dBodyCreate(w);
    // The mode has to be in place before the joint is created, since the description is handed
    // over in that call.
    d.surface.mode = c.mode;
    dJointID j = dJointCreateContact(w, nullptr, &d);
    dJointAttach(j, nullptr, b);
    EXPECT_EQ(jointSection(exportText(w, "")), std::string("joint[0] = dynamics.contact_joint {\n"
                                                           "\tworld = world,\n"
                                                           "\tbody = {body[0]}\n"
                                                           "\tpos = {1,2,3},\n"
                                                           "\tnormal = {0,0,1},\n"
                                                           "\tdepth = 0.125,\n"
                                                           "\tmu = inf,\n") +
                                                   c.lines + "}\n");
    dWorldDestroy(w);
  }
}

void unitBox(dGeomID, dScalar aabb[6]) {
  // Odd entries become 1 and even ones -1, giving (-1, 1, -1, 1, -1, 1): a minimum and a maximum
  // for each axis in turn.
  for (int i = 0; i < 6; ++i) aabb[i] = (i % 2) ? 1.0f : -1.0f;
}
// A user class has to name a collider lookup, and this one offers none for any class number. That
// is enough here because these tests never collide anything.
dCollideFn *noColliders(int) { return nullptr; }

TEST_F(WorldExport, GeomsWriteFiltersAndDisabledInTheBodysOrder) {
  dUserClassDesc desc = {};
  desc.bytes = 4;
  desc.getCollider = noColliders;
  desc.aabb = unitBox;
  const int user = dCreateGeomClass(&desc);
  dBodyID b = dBodyCreate(world);
  // This geom keeps its default filter bits and stays enabled, so its entry is an empty pair of
  // braces. It has no type line either, because a user class has no name in the format.
  dGeomID plain = dCreateGeom(user);
  dGeomSetBody(plain, b);
  dGeomID filtered = dCreateGeom(user);
  dGeomSetCategoryBits(filtered, 5);
  // The mask is expected as an unsigned decimal, 4294967294; a signed conversion would print -2.
  dGeomSetCollideBits(filtered, 0xFFFFFFFEu);
  dGeomSetBody(filtered, b);
  dGeomID off = dCreateGeom(user);
  // Zero is written here, unlike a zero in a limit or motor block. A mask is left out when it has
  // its default value, not when it is empty, or a geom that collides with nothing would read back
  // as one with default bits.
  dGeomSetCollideBits(off, 0);
  dGeomDisable(off);
  dGeomSetBody(off, b);
  dGeomID loose = dCreateGeom(user);  // on no body: not written

  // Newest attachment first, as the body lists them.
  EXPECT_EQ(bodySection(exportText(world, "")),
            "body[0] = dynamics.body {\n"
            "\tworld = world,\n"
            "\tpos = {0,0,0},\n"
            "\tq = {1,0,0,0},\n"
            "\tlvel = {0,0,0},\n"
            "\tavel = {0,0,0},\n"
            "\tmass = 1,\n"
            "\tI = {{1,0,0},{0,1,0},{0,0,1}},\n"
            "\tZEL = {\n"
            "\t},\n"
            "\tgeometry = {\n"
            "\t\t{\n"
            "\t\t\tcollide_bits = 0\n"
            "\t\t\tdisabled = 1,\n"
            "\t\t},\n"
            "\t\t{\n"
            "\t\t\tcategory_bits = 5\n"
            "\t\t\tcollide_bits = 4294967294\n"
            "\t\t},\n"
            "\t\t{\n"
            "\t\t},\n"
            "\t},\n"
            "}\n");
  // The loose geom is in the list too: being on no body, it would not be reached through one. The
  // geoms go before TearDown destroys the world and its body.
  for (dGeomID g : {plain, filtered, off, loose}) dGeomDestroy(g);
}

TEST_F(WorldExport, ShapesWriteTheirTypeAndParameters) {
  dBodyID b = dBodyCreate(world);
  // No space is given, so no space will free these geoms and the test does it at the end. The
  // plane's normal already has length one, so normalising it would leave d at -2.
  dGeomID shapes[] = {dCreateSphere(nullptr, 0.5f),        dCreateBox(nullptr, 1, 2, 0.25f),
                      dCreateCapsule(nullptr, 0.125f, 3),   dCreatePlane(nullptr, 0, 0, 1, -2),
                      dCreateCylinder(nullptr, 0.75f, 1.5f), dCreateRay(nullptr, 12.5f),
                      dCreateGeomTransform(nullptr)};
  // Attaching in array order makes the sphere the oldest and the transform the newest, so the
  // expected text runs through the array backwards.
  for (dGeomID g : shapes) dGeomSetBody(g, b);
  const std::string body = bodySection(exportText(world, ""));
  // Newest first; the transform has no lines of its own.
  EXPECT_NE(body.find("\tgeometry = {\n"
                      "\t\t{\n"
                      "\t\t},\n"
                      "\t\t{\n"
                      "\t\t\ttype = \"ray\",\n"
                      "\t\t\tlength = 12.5,\n"
                      "\t\t},\n"
                      "\t\t{\n"
                      "\t\t\ttype = \"cylinder\",\n"
                      "\t\t\tradius = 0.75,\n"
                      "\t\t\tlength = 1.5,\n"
                      "\t\t},\n"
                      "\t\t{\n"
                      "\t\t\ttype = \"plane\",\n"
                      "\t\t\tnormal = {0,0,1},\n"
                      "\t\t\td = -2,\n"
                      "\t\t},\n"
                      "\t\t{\n"
                      "\t\t\ttype = \"capsule\",\n"
                      "\t\t\tradius = 0.125,\n"
                      "\t\t\tlength = 3,\n"
                      "\t\t},\n"
                      "\t\t{\n"
                      "\t\t\ttype = \"box\",\n"
                      "\t\t\tsides = {1,2,0.25},\n"
                      "\t\t},\n"
                      "\t\t{\n"
                      "\t\t\ttype = \"sphere\",\n"
                      "\t\t\tradius = 0.5,\n"
                      "\t\t},\n"
                      "\t},\n"
                      "}\n"),
            std::string::npos)
      << body;
  for (dGeomID g : shapes) dGeomDestroy(g);
}

TEST_F(WorldExport, ClassesWithoutWrittenParametersWriteTypeOrNothing) {
  // The class number alone decides the lines: a geom is relabelled for the
  // export and given its own class back before it is destroyed.
  dUserClassDesc desc = {};
  desc.getCollider = noColliders;
  desc.aabb = unitBox;
  const int user = dCreateGeomClass(&desc);
  dBodyID b = dBodyCreate(world);
  dGeomID g = dCreateGeom(user);
  dGeomSetBody(g, b);
  struct Case {
    int klass;
    const char *lines;
  };
  const Case cases[] = {
      {dClassConvex, "\t\t\ttype = \"convex\",\n"},
      {dClassTriMesh, "\t\t\ttype = \"trimesh\",\n"},
      {dClassHeightfield, "\t\t\ttype = \"heightfield\",\n"},
      {user, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.klass);
    // The geom has no hull, mesh or height data behind it, only a changed class number. This works
    // because the export writes nothing but the type name for these classes; a writer that read
    // their data would need real shapes here.
    g->type = c.klass;
    const std::string body = bodySection(exportText(world, ""));
    // The pattern includes the closing braces of the geom, the list and the body, so an extra
    // parameter line after the type would break the match. In the user case the inserted text is
    // empty and the geom's braces must follow each other directly.
    EXPECT_NE(body.find(std::string("\tgeometry = {\n\t\t{\n") + c.lines + "\t\t},\n\t},\n}\n"),
              std::string::npos)
        << body;
  }
  // Destruction has to see the class the geom was created with, since the relabelled number would
  // stand for data it does not have.
  g->type = user;
  dGeomDestroy(g);
}

TEST_F(WorldExport, PrismaticKindsWriteTheirFieldsAndBlocksInOrder) {
  // Each limit-and-motor block gets its own low stop, so that the text shows
  // which one went under which number.
  dBodyID a = dBodyCreate(world);
  dBodyID b = dBodyCreate(world);
  dJointID prj = dJointCreatePR(world, nullptr);
  dJointAttach(prj, a, b);
  auto *pr = static_cast<dxJointPR *>(prj);
  // The fields get rising numbers, not realistic axes, so a swapped pair shows at once. It also
  // shows that values are written as stored: a quaternion of 5,0,0,0 is not brought to length one.
  set3(pr->anchor2, 1, 0, 0);
  set3(pr->axisR1, 2, 0, 0);
  set3(pr->axisR2, 3, 0, 0);
  set3(pr->axisP1, 4, 0, 0);
  set4(pr->qrel, 5, 0, 0, 0);
  set3(pr->offset, 6, 0, 0);
  // Clearing goes through pointers so that the joint's own blocks are changed, not copies. The
  // expected text puts limotP under number 1 (-10) and limotR under number 2 (-20).
  for (dxLimitMotor *lm : {&pr->limotP, &pr->limotR}) zeroOptional(*lm);
  pr->limotP.low_stop = -10;
  pr->limotR.low_stop = -20;

  dJointID puj = dJointCreatePU(world, nullptr);
  dJointAttach(puj, a, b);
  auto *pu = static_cast<dxJointPU *>(puj);
  set3(pu->anchor1, 1, 1, 0);
  set3(pu->anchor2, 2, 2, 0);
  set3(pu->axis1, 3, 3, 0);
  set3(pu->axis2, 4, 4, 0);
  set3(pu->axisP, 5, 5, 0);
  set4(pu->qrel1, 6, 6, 0, 0);
  set4(pu->qrel2, 7, 7, 0, 0);
  for (dxLimitMotor *lm : {&pu->limot1, &pu->limot2, &pu->limotP}) zeroOptional(*lm);
  pu->limot1.low_stop = -1;
  pu->limot2.low_stop = -2;
  // Here the P block takes number 3, after limot1 and limot2, while in the PR and piston joints it
  // takes number 1. The number in the text therefore depends on the joint kind.
  pu->limotP.low_stop = -3;

  dJointID pij = dJointCreatePiston(world, nullptr);
  dJointAttach(pij, a, b);
  auto *pi = static_cast<dxJointPiston *>(pij);
  set3(pi->anchor1, 0, 0, 1);
  set3(pi->anchor2, 0, 0, 2);
  set3(pi->axis1, 0, 0, 3);
  set3(pi->axis2, 0, 0, 4);
  set4(pi->qrel, 0, 0, 0, 5);
  for (dxLimitMotor *lm : {&pi->limotP, &pi->limotR}) zeroOptional(*lm);
  pi->limotP.low_stop = -0.5f;
  pi->limotR.low_stop = -0.25f;

  // All three joints attach a and then b. Body a is older and has index 1, so they share this
  // head.
  const std::string head = "\tworld = world,\n\tbody = {body[1],body[0]}\n";
  EXPECT_EQ(jointSection(exportText(world, "")),
            "joint[0] = dynamics.piston_joint {\n" + head +
                "\tanchor1 = {0,0,1},\n"
                "\tanchor2 = {0,0,2},\n"
                "\taxis1 = {0,0,3},\n"
                "\taxis2 = {0,0,4},\n"
                "\tqrel = {0,0,0,5},\n" +
                stopsOnly(1, "-0.5", "inf") + stopsOnly(2, "-0.25", "inf") +
                "}\n"
                "joint[1] = dynamics.PU_joint {\n" +
                head +
                "\tanchor1 = {1,1,0},\n"
                "\tanchor2 = {2,2,0},\n"
                "\taxis1 = {3,3,0},\n"
                "\taxis2 = {4,4,0},\n"
                "\taxisP = {5,5,0},\n"
                "\tqrel1 = {6,6,0,0},\n"
                "\tqrel2 = {7,7,0,0},\n" +
                stopsOnly(1, "-1", "inf") + stopsOnly(2, "-2", "inf") +
                stopsOnly(3, "-3", "inf") +
                "}\n"
                "joint[2] = dynamics.PR_joint {\n" +
                head +
                "\tanchor2 = {1,0,0},\n"
                "\taxisR1 = {2,0,0},\n"
                "\taxisR2 = {3,0,0},\n"
                "\taxisP1 = {4,0,0},\n"
                "\tqrel = {5,0,0,0},\n"
                "\toffset = {6,0,0},\n" +
                stopsOnly(1, "-10", "inf") + stopsOnly(2, "-20", "inf") + "}\n");
}

TEST_F(WorldExport, MotorsWriteAxesFramesBlocksAndAnglesAndPlane2DIsUnknown) {
  dBodyID a = dBodyCreate(world);
  dBodyID b = dBodyCreate(world);
  dJointID am = dJointCreateAMotor(world, nullptr);
  dJointAttach(am, a, b);
  auto *m = static_cast<dxJointAMotor *>(am);
  m->num = 3;
  m->mode = 1;
  m->rel[0] = 0;
  // The frame numbers differ from one another and are listed in a fixed order, so a swap between
  // axes would change the rel line.
  m->rel[1] = 1;
  m->rel[2] = 2;
  set3(m->axis[0], 1, 0, 0);
  set3(m->axis[1], 0, 1, 0);
  set3(m->axis[2], 0, 0, 1);
  for (int i = 0; i < 3; ++i) {
    zeroOptional(m->limot[i]);
    // Gives the stops -1, -2 and -3 and the angles 0.5, 1 and 1.5, so each block and angle can be
    // traced to its index. The text counts from 1: element 0 becomes limit1 and angle1.
    m->limot[i].low_stop = static_cast<dScalar>(-(i + 1));
    m->angle[i] = 0.5f * (i + 1);
  }
  dJointID lm = dJointCreateLMotor(world, nullptr);
  dJointAttach(lm, b, nullptr);
  auto *l = static_cast<dxJointLMotor *>(lm);
  // Only two axes are in use, yet the expected text has three axes and three pairs of blocks. The
  // count is written as a value and does not shorten the lists, so the third entries need known
  // contents as well.
  l->num = 2;
  l->rel[0] = 2;
  l->rel[1] = 0;
  l->rel[2] = 1;
  set3(l->axis[0], 0, 0, -1);
  set3(l->axis[1], 0, -1, 0);
  set3(l->axis[2], -1, 0, 0);
  for (int i = 0; i < 3; ++i) {
    zeroOptional(l->limot[i]);
    // Sets the high stops to 4, 5 and 6. The angular motor varies its low stops instead, so
    // between them the two motors check both lines of the block.
    l->limot[i].high_stop = static_cast<dScalar>(i + 4);
  }
  // This joint has a body, but its kind has no fields in the text. It comes out as unknown_joint,
  // a different name from the null_joint used for joints made by dJointCreateNull.
  dJointID plane = dJointCreatePlane2D(world, nullptr);
  dJointAttach(plane, a, nullptr);

  EXPECT_EQ(jointSection(exportText(world, "")),
            "joint[0] = dynamics.unknown_joint {\n"
            "\tworld = world,\n"
            "\tbody = {body[1]}\n"
            "\tunknown joint\n"
            "}\n"
            "joint[1] = dynamics.ZEL_linear_motor_joint {\n"
            "\tworld = world,\n"
            "\tbody = {body[0]}\n"
            "\tnum = 2,\n"
            "\trel = {2,0,1},\n"
            "\taxis1 = {0,0,-1},\n"
            "\taxis2 = {0,-1,0},\n"
            "\taxis3 = {-1,0,0},\n" +
                stopsOnly(1, "-inf", "4") + stopsOnly(2, "-inf", "5") + stopsOnly(3, "-inf", "6") +
                "}\n"
                "joint[2] = dynamics.ZEL_angular_motor_joint {\n"
                "\tworld = world,\n"
                "\tbody = {body[1],body[0]}\n"
                "\tnum = 3,\n"
                "\tmode = 1,\n"
                "\trel = {0,1,2},\n"
                "\taxis1 = {1,0,0},\n"
                "\taxis2 = {0,1,0},\n"
                "\taxis3 = {0,0,1},\n" +
                stopsOnly(1, "-1", "inf") + stopsOnly(2, "-2", "inf") + stopsOnly(3, "-3", "inf") +
                "\tangle1 = 0.5,\n"
                "\tangle2 = 1,\n"
                "\tangle3 = 1.5,\n"
                "}\n");
}

TEST_F(WorldExport, KindsWithoutFieldsInTheFormatAreUnknownJoints) {
  dBodyID a = dBodyCreate(world);
  dBodyID b = dBodyCreate(world);
  // The three kinds give the same text apart from the index, so their order in this list does not
  // matter to the result. The attach still does: the body list is expected even for a kind the
  // format cannot describe.
  for (dJointID j : {dJointCreateDBall(world, nullptr), dJointCreateDHinge(world, nullptr),
                     dJointCreateTransmission(world, nullptr)})
    dJointAttach(j, a, b);
  std::string expected;
  for (int n = 0; n < 3; ++n)
    expected += "joint[" + std::to_string(n) +
                "] = dynamics.unknown_joint {\n"
                "\tworld = world,\n"
                "\tbody = {body[1],body[0]}\n"
                "\tunknown joint\n"
                "}\n";
  // The exact comparison also proves that nothing specific to a kind slips in, because each entry
  // must go straight from the unknown joint line to its closing brace.
  EXPECT_EQ(jointSection(exportText(world, "")), expected);
}

}  // namespace
