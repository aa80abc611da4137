// miniZEL: the exported geometric helpers of the primitive shapes.
#include <minizel/shapes.h>

#include "collision/shapes/primitive_math.h"

extern "C" ZEL_API void dClosestLineSegmentPoints(const dVec3 a1, const dVec3 a2, const dVec3 b1,
                                                  const dVec3 b2, dVec3 on_a, dVec3 on_b) {
  zel::closestLineSegmentPoints(a1, a2, b1, b2, on_a, on_b);
}
