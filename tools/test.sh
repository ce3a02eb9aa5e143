#!/usr/bin/env bash
# Builds and runs every test: a Release build with the viewer and MPI (its tests
# install the package, make the Debian package and pip-install the Python
# package into scratch folders), then an address+undefined sanitizer build
# without the viewer and without MPI, as on a machine without the GL
# development packages (the window tests, the long flows, the runs under
# mpirun and the pip build run in the first only).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# ctest runs the test programs side by side and each uses every core, so the
# machine is oversubscribed many times over; idle OpenMP threads that spin
# after each parallel region (the default) would take the cores from the
# threads that have work.
export OMP_WAIT_POLICY=passive

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DMCFLOW_MPI=ON
cmake --build build/release -j"$jobs"
(cd build/release && ctest --output-on-failure -j"$jobs" --timeout 900)

# The viewer's packages are hidden from the configure step, which then leaves
# the viewer out; every part that needs no GL is still built and tested.
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMCFLOW_SANITIZE=ON -DMCFLOW_MPI=OFF \
      -DCMAKE_DISABLE_FIND_PACKAGE_OpenGL=ON -DCMAKE_DISABLE_FIND_PACKAGE_GLUT=ON -DCMAKE_DISABLE_FIND_PACKAGE_GLEW=ON
cmake --build build/sanitize -j"$jobs"
# The compiler's dependency files name every header each object read: none of
# GL, GLU, GLUT, GLEW or X11 may be among them.
depfiles=$(find build/sanitize -name '*.o.d' | wc -l)
[ "$depfiles" -gt 0 ] || { echo "No dependency files in build/sanitize to check for GL headers" >&2; exit 1; }
if find build/sanitize -name '*.o.d' -print0 | xargs -0 grep -l -E '/include/(GL|X11)/'; then
  echo "The build without the viewer read GL or X11 headers (the objects above)" >&2
  exit 1
fi
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j"$jobs" --timeout 900 -LE "window|long|package")
