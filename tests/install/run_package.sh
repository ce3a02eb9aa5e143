#!/usr/bin/env bash
# Makes the Debian package of the build tree with `cpack -G DEB`, checks the
# dependencies it declares, unpacks it into a scratch folder (`dpkg-deb -x`,
# nothing is installed on the system), runs the packaged programs (meshgen
# writes a sphere, mcflow flows it as a short batch) and builds and runs the
# consumer project against the unpacked tree (check_installed_tree.sh).
# Arguments: the build tree, the consumer's source folder, and ON or OFF for
# whether the build has the viewer (a package without it needs no GL).
set -euo pipefail
build=$1
consumer=$2
viewer=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$scratch/package") > "$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
package=$(find "$scratch/package" -maxdepth 1 -name 'mcflow_*.deb')
[ -n "$package" ] || fail "no mcflow_*.deb made"
depends=$(dpkg-deb -f "$package" Depends)
echo "Depends: $depends"
# The library's own dependencies: OpenMP's runtime, absl's hash tables, the
# C++ and C libraries.
for needed in libgomp1 libabsl libstdc++6 libc6; do
  grep -q -F "$needed" <<<"$depends" || fail "the package does not declare $needed"
done
if [ "$viewer" = OFF ] && grep -q -E 'libgl|libglu|libglut|libglew|libopengl|libx11' <<<"$depends"; then
  fail "the package of a build without the viewer depends on GL or X11"
fi

root="$scratch/root"
dpkg-deb -x "$package" "$root"
usr="$root/usr"
mkdir "$scratch/run"
"$usr/bin/meshgen" sphere --out "$scratch/run/sphere.ply" --resolution 8 > "$scratch/meshgen.log" ||
  { cat "$scratch/meshgen.log"; fail "the packaged meshgen"; }
(cd "$scratch/run" && env -u DISPLAY "$usr/bin/mcflow" --in sphere.ply --depth 5 --threads 2 --out s 10 5) \
  > "$scratch/mcflow.log" 2>&1 || { cat "$scratch/mcflow.log"; fail "the packaged mcflow's batch"; }
for step in 0 5 10; do
  [ -s "$scratch/run/s.$step.ply" ] || fail "the batch did not write s.$step.ply"
done
echo "packaged mcflow: batch of 10 steps written"

# The Python package, when the build made it: at Debian's place for Python
# packages, importable from there by the interpreter it declares (Debian's,
# not one first on the PATH), declaring it and NumPy.
if [ -f "$build/python/mcflow/__init__.py" ]; then
  for needed in python3 python3-numpy; do
    grep -q -E "(^|, )$needed( |,|$)" <<<"$depends" || fail "the package does not declare $needed"
  done
  [ -f "$usr/lib/python3/dist-packages/mcflow/__init__.py" ] || fail "the package holds no Python package mcflow"
  (cd "$scratch/run" && PYTHONPATH="$usr/lib/python3/dist-packages" /usr/bin/python3 -c "
import mcflow, numpy
assert mcflow.__file__.startswith('$usr'), mcflow.__file__
V, F = mcflow.read_mesh('sphere.ply')
W = mcflow.flow(V, F, steps=3, depth=5, threads=2)
assert W.shape == V.shape and numpy.isfinite(W).all()
print('packaged Python module', mcflow.__version__, ': 3 steps')
") || fail "the packaged Python module"
fi

bash "$(dirname "$0")/check_installed_tree.sh" "$usr" "$consumer" "$scratch/consumer"
