"""Builds the extension with the repository's CMake build (MINIZEL_BUILD_PYTHON)."""
import os
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        out = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        tmp = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(tmp, exist_ok=True)
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", tmp, "-DCMAKE_BUILD_TYPE=Release",
            "-DMINIZEL_BUILD_PYTHON=ON", "-DMINIZEL_BUILD_TESTS=OFF",
            "-DMINIZEL_BUILD_BENCH=OFF", "-DMINIZEL_BUILD_EXAMPLES=OFF",
            f"-DPython3_EXECUTABLE={sys.executable}",
            f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={out}"])
        jobs = str(min(6, os.cpu_count() or 1))
        subprocess.check_call(["cmake", "--build", tmp, "-j", jobs, "--target", "_minizel"])
        built = os.path.join(tmp, "python", "minizel", os.path.basename(self.get_ext_fullpath(ext.name)))
        self.copy_file(built, self.get_ext_fullpath(ext.name))


setup(ext_modules=[Extension("minizel._minizel", sources=[])], cmdclass={"build_ext": CMakeBuild})
