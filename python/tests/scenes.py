"""Scenes shared by the tests and the timing script.

pile() must build exactly what `zel-py-reference pile` builds in C: every
constant is a float32 value, so Python and C hand the library the same bits.
"""
import minizel as mz


def pendulum(steps=240):
    """The README's pendulum; returns (world, bob, hinge) after `steps` steps."""
    world = mz.World()
    world.gravity = (0, 0, -9.81)
    bob = mz.Body(world)
    bob.mass = mz.Mass.sphere_total(1.0, 0.05)
    bob.position = (0.5, 0, -0.8)
    hinge = mz.Hinge(world)
    hinge.attach(bob, None)
    hinge.anchor = (0, 0, 0)
    hinge.axis = (0, 1, 0)
    for _ in range(steps):
        world.step(1 / 240)
    return world, bob, hinge


class Pile:
    """Layers of nine unit boxes on the ground, in a hash space."""

    def __init__(self, layers):
        self.world = mz.World()
        self.world.random_seed = 7  # its own generator: results depend on nothing else
        self.world.gravity = (0, 0, -9.8125)
        self.world.erp = 0.25
        self.world.cfm = 0.0009765625
        self.world.contact_surface_layer = 0.0009765625
        self.space = mz.HashSpace()
        self.group = mz.JointGroup()
        self.ground = mz.Plane((0, 0, 1), 0, self.space)
        self.surface = mz.Surface(
            mode=mz.SurfaceMode.FrictionApprox1 | mz.SurfaceMode.FrictionApprox2, mu=0.5)
        self.bodies = []
        for k in range(layers):
            for i in range(3):
                for j in range(3):
                    b = mz.Body(self.world)
                    b.mass = mz.Mass.box(1, (1, 1, 1))
                    b.position = (i * 1.25 + k * 0.25, j * 1.25, 0.5 + k * 1.125)
                    mz.Box((1, 1, 1), self.space).body = b
                    self.bodies.append(b)
        self.dt = 1 / 64

    def step_python(self):
        """One frame through a Python near callback; returns the contact count."""
        count = 0

        def near(g1, g2):
            nonlocal count
            b1, b2 = g1.body, g2.body
            if b1 is None and b2 is None:
                return
            for c in mz.collide(g1, g2, 4):
                mz.Contact(self.world, self.group, c, self.surface).attach(b1, b2)
                count += 1

        self.space.collide(near)
        self.world.quick_step(self.dt)
        self.group.empty()
        return count

    def step_builtin(self):
        return self.world.step_contacts(self.space, self.group, self.surface, self.dt,
                                        max_contacts=4, quick=True)
