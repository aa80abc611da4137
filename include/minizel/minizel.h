/* miniZEL: the whole public interface. Plain C99, also valid C++. */
#ifndef MINIZEL_MINIZEL_H
#define MINIZEL_MINIZEL_H

#include <minizel/config.h>
#include <minizel/version.h>
#include <minizel/common.h>
#include <minizel/error.h>
#include <minizel/memory.h>
#include <minizel/zelinit.h>
#include <minizel/zelmath.h>
#include <minizel/rotation.h>
#include <minizel/misc.h>
#include <minizel/matrix.h>
#include <minizel/timer.h>
#include <minizel/mass.h>
#include <minizel/threading.h>
#include <minizel/threading_impl.h>
#include <minizel/threading_pool.h>
#include <minizel/objects.h>
#include <minizel/collision.h>
#include <minizel/joint.h>
#include <minizel/joint_kinds.h>
#include <minizel/contact.h>
#include <minizel/shapes.h>
#include <minizel/ray.h>
#include <minizel/transform.h>
#include <minizel/space_kinds.h>
#include <minizel/box_box.h>
#include <minizel/cylinder.h>
#include <minizel/joint_kinds2.h>
#include <minizel/step.h>
#include <minizel/lcp.h>
#include <minizel/flat.h>
#include <minizel/trimesh.h>
#include <minizel/world_export.h>
#include <minizel/convex.h>
#include <minizel/heightfield.h>

#endif /* MINIZEL_MINIZEL_H */
