/* A user's first program, as the README shows it: a pendulum, built against
 * the installed package. */
#include <minizel/minizel.h>
#include <math.h>
#include <stdio.h>

/* Swings a bob on a hinge for one simulated second; exits 0 only if the configuration matches,
   every step succeeds and the final angle is finite. */
int main(void) {
  dInitZEL();
  if (!dCheckConfiguration("ZEL_single_precision")) {
    fprintf(stderr, "unexpected configuration: %s\n", dGetConfiguration());
    return 1;
  }

  dWorldID world = dWorldCreate();
  dWorldSetGravity(world, 0, 0, -9.81f);

  dBodyID bob = dBodyCreate(world);
  dMass m;
  dMassSetSphereTotal(&m, 1.0f, 0.05f);
  dBodySetMass(bob, &m);
  /* Off to the side of the pivot at the origin, so gravity has a lever arm of 0.5 about the y
     axis. */
  dBodySetPosition(bob, 0.5f, 0, -0.8f);

  dJointID hinge = dJointCreateHinge(world, NULL);
  dJointAttach(hinge, bob, NULL);
  dJointSetHingeAnchor(hinge, 0, 0, 0);
  dJointSetHingeAxis(hinge, 0, 1, 0);

  /* 240 steps of 1/240 s add up to the 1 s named in the message below. */
  for (int i = 0; i < 240; ++i)
    if (!dWorldStep(world, 1.0f / 240)) return 1;

  const dScalar angle = dJointGetHingeAngle(hinge);
  printf("miniZEL %s: angle after 1 s %.3f rad\n", MINIZEL_VERSION_STRING, angle);
  dWorldDestroy(world);
  dCloseZEL();
  return isfinite(angle) ? 0 : 1;
}
