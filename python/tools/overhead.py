"""Time per step of the box pile: C loop, Python loop over the built-in
contact pass, Python loop with a Python near callback.

    PYTHONPATH=build-py/python python3 python/tools/overhead.py \\
        build-py/python/zel-py-reference [LAYERS] [STEPS] [RUNS]
"""
import os
import re
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
from scenes import Pile  # noqa: E402


def timed(step, layers, steps):
    pile = Pile(layers)
    contacts = 0
    t0 = time.perf_counter()
    for _ in range(steps):
        contacts += step(pile)
    return (time.perf_counter() - t0) * 1e6, contacts


def main():
    exe = sys.argv[1]
    layers, steps, runs = (int(a) for a in (sys.argv[2:] + ["4", "300", "5"])[:3])
    rows = {"C loop": [], "Python loop, built-in pass": [], "Python loop, Python callback": []}
    contacts = None
    for _ in range(runs):
        err = subprocess.run([exe, "pile", str(layers), str(steps)], capture_output=True,
                             text=True, check=True)
        us = float(re.search(r"([\d.]+) us/step", err.stderr).group(1)) * steps
        n = int(err.stdout.split()[0])
        rows["C loop"].append((us, n))
        rows["Python loop, built-in pass"].append(timed(Pile.step_builtin, layers, steps))
        rows["Python loop, Python callback"].append(timed(Pile.step_python, layers, steps))
        contacts = n
    print(f"pile of {layers * 9} boxes, {steps} steps, {contacts / steps:.1f} contacts/step, "
          f"median of {runs} runs, nproc {os.cpu_count()}")
    c_us = statistics.median(r[0] for r in rows["C loop"]) / steps
    for name, rs in rows.items():
        us = statistics.median(r[0] for r in rs) / steps
        per_contact = (us - c_us) / (contacts / steps)
        print(f"{name:30s} {us:9.1f} us/step  overhead {us - c_us:8.1f} us/step"
              f"  {per_contact:6.2f} us/contact")


if __name__ == "__main__":
    main()
