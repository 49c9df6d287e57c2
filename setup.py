"""The extension brell._brell for pip (pyproject.toml holds the rest): the
module over the panel library's POSIX sources, compiled here with
pybind11's headers from Debian's pybind11-dev."""
import os
import re

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "CMakeLists.txt")) as f:
    version = re.search(r"project\(brell VERSION ([0-9.]+)", f.read()).group(1)

# panel_core as panel/CMakeLists.txt lists it (panel/src), with the POSIX backends.
panel = ["brell_status.cpp", "brell_link.cpp", "brell_protocol.cpp", "brell_display.cpp", "brell_sender.cpp", "brell_draw.cpp",
         "sine_table.cpp", "brell_link_posix.cpp", "brell_clock_posix.cpp", "brell_sender_posix.cpp"]
extension = Extension(
    "brell._brell",
    sources=["python/brell_module.cpp"] + ["panel/src/" + name for name in panel],
    include_dirs=["panel/include"],
    define_macros=[("BRELL_VERSION", '"%s"' % version)],
    extra_compile_args=["-std=c++17", "-fvisibility=hidden"],
    libraries=["m", "pthread"],
)

# setuptools' own files go under build/pip, beside the CMake builds, not
# into the source folders.
os.makedirs(os.path.join(here, "build", "pip"), exist_ok=True)
setup(
    version=version,
    packages=["brell"],
    package_dir={"": "python"},
    package_data={"brell": ["*.pyi", "py.typed"]},
    ext_modules=[extension],
    options={"build": {"build_base": "build/pip"}, "egg_info": {"egg_base": "build/pip"}},
)
