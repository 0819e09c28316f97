"""The compiled part of the package: kelmora._kelmora over the lookup library's C API.

The library is linked statically (libkelmora_static.a and libkelmora_lookup.a of the CMake
build), so the wheel needs neither libkelmora1 nor data files. Where the libraries come from:

  KELMORA_BUILD_DIR=<a CMake build of this repository>   use that build's libraries (absolute,
                                                        or relative to the repository's root;
                                                        kelmora_static is built there if missing)
  otherwise                                             configure and build build/python here,
                                                        the library targets only

The data is compiled into the library at build time; nothing is downloaded.
"""
import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def library_dir() -> Path:
    given = os.environ.get("KELMORA_BUILD_DIR")
    if given:
        build = Path(given)
        if not build.is_absolute():  # pip runs this file inside python/; the repository's root is meant
            build = ROOT / build
    else:
        build = ROOT / "build" / "python"
        if not (ROOT / "lookup" / "kelmora.h").is_file():
            sys.exit("setup.py: the lookup library's sources (../lookup) are not beside python/; "
                     "build from the repository or set KELMORA_BUILD_DIR")
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DKELMORA_BUILD_UI=OFF",
                        "-DKELMORA_BUILD_TESTS=OFF", "-DKELMORA_BUILD_BENCHMARKS=OFF"],
                       check=True)
    if not given or not (build / "lookup" / "libkelmora_static.a").is_file():
        subprocess.run(["cmake", "--build", str(build), "--target", "kelmora_static"], check=True)
    return build / "lookup"


class BuildWithLibrary(build_ext):
    def build_extensions(self):
        lib = library_dir()
        for ext in self.extensions:
            # The C++ library inside: its symbols stay private to the extension.
            # A corrections file is read through the OS seam of platform/.
            ext.extra_objects = [str(lib / "libkelmora_static.a"), str(lib / "libkelmora_lookup.a"),
                                 str(lib.parent / "platform" / "libkelmora_os.a")]
            ext.extra_link_args += ["-Wl,--exclude-libs,ALL", "-lstdc++"]
            ext.depends = ext.extra_objects
        super().build_extensions()


setup(
    ext_modules=[
        Extension(
            "kelmora._kelmora",
            sources=["kelmora/_kelmora.c"],
            include_dirs=[str(ROOT / "lookup")],
            extra_compile_args=["-std=c11", "-Wall", "-Wextra", "-Werror"],
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary},
)
