"""miniZEL: articulated rigid bodies and collision detection.

A World owns Bodies and Joints; a Space owns Geoms; a JointGroup owns the
joints made in it. Wrappers keep their owners alive, so Python objects may be
dropped in any order; a wrapper whose object was destroyed raises
DestroyedError.
"""
from ._minizel import *  # noqa: F401,F403
from ._minizel import __doc__ as _doc  # noqa: F401

__all__ = [name for name in dir() if not name.startswith("_")]
