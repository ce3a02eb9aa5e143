#!/usr/bin/env bash
# Measures the resident-set peak of one-step batch runs over meshes, depths and
# both configurations, and writes a table for memory_calibration.py to fit:
#   mesh configuration depth subdivide triangles elements pieces peakMB seconds estimatedElements
# The sizes are those the program reports after building its octree; the
# last column is the elements the estimate before the octree expected.
# Usage: tools/bench/memory_calibration.sh [build dir] [work dir] [cores] > table.txt
#        tools/bench/memory_calibration.py table.txt
# The cores are a comma-separated list (one thread each; the constants are
# stated for 3). Run it on otherwise idle cores, one run at a time (the largest
# dual runs take about 5 GB; the whole table about 5 minutes on 3 cores);
# RUNS= picks a subset, one "mesh configuration depth subdivide" a line.
# memory_calibration_table.txt beside it is the table the constants came from.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build/release}
work=${2:-/tmp/memory_calibration}
cores=${3:-0,1,2}
threads=$(( $(echo "$cores" | tr ',' '\n' | wc -l) ))
mkdir -p "$work/meshes"
meshgen="$build/tools/meshgen"
mcflow="$build/app/mcflow"

make_mesh() {
    local name=$1; shift
    [ -f "$work/meshes/$name.ply" ] || "$meshgen" "$@" --out "$work/meshes/$name.ply" >/dev/null
}
make_mesh sphere_5k sphere --resolution 16
make_mesh sphere_20k sphere --resolution 32
make_mesh sphere_80k sphere --resolution 63
make_mesh sphere_320k sphere --resolution 126
make_mesh sphere_830k sphere --resolution 204
make_mesh torus_50k torus --triangles 50000
make_mesh torus_200k torus --triangles 200000
make_mesh bumpy_20k demo --triangles 20000
make_mesh bumpy_80k demo --triangles 80000
make_mesh patch_10k patch --triangles 10000
make_mesh patch_200k patch --triangles 200000
# Spheres with radial noise of 2 % of the radius (1 % and 5 % too): a few
# cells deep at the finer depths, more elements per area and pieces per element.
make_noisy() {
    [ -f "$work/meshes/$1.ply" ] ||
        /usr/bin/python3 "$here/memory_calibration.py" --noise "$work/meshes/$2.ply" "$work/meshes/$1.ply" "$3"
}
make_noisy noisy_20k sphere_20k 0.02
make_noisy noisy_80k sphere_80k 0.02
make_noisy noisy1_80k sphere_80k 0.01
make_noisy noisy5_80k sphere_80k 0.05
make_mesh demo_50k demo --triangles 50000
# The scanned meshes of MESH_DIR, when there (bunny, dragons, ...).
for scanned in bunny dragon3 dragon4 demo20k sphere20k torus; do
    [ -f "${MESH_DIR:-/work/meshes}/$scanned.ply" ] && ln -sf "${MESH_DIR:-/work/meshes}/$scanned.ply" "$work/meshes/$scanned.ply"
done

# mesh configuration depth subdivide
default_runs="
sphere_5k primal 5 0
sphere_5k primal 7 0
sphere_20k primal 6 0
sphere_20k primal 8 0
sphere_80k primal 7 0
sphere_80k primal 9 0
sphere_320k primal 8 0
sphere_320k primal 9 0
sphere_830k primal 8 0
sphere_830k primal 9 0
sphere_80k primal 9 2
sphere_320k primal 7 1
torus_50k primal 7 0
torus_200k primal 9 0
bumpy_20k primal 8 0
bumpy_80k primal 6 0
bumpy_80k primal 8 2
noisy_20k primal 7 0
noisy_80k primal 8 0
noisy_80k primal 9 0
noisy_20k primal 9 0
noisy1_80k primal 9 0
noisy5_80k primal 8 0
patch_10k primal 5 0
patch_10k primal 8 0
patch_200k primal 9 0
patch_200k primal 7 1
sphere_5k dual 5 0
sphere_5k dual 7 0
sphere_20k dual 6 0
sphere_20k dual 8 0
sphere_80k dual 7 0
sphere_80k dual 8 0
sphere_320k dual 6 0
sphere_320k dual 8 0
sphere_830k dual 8 0
sphere_80k dual 7 2
torus_50k dual 6 0
torus_200k dual 8 0
bumpy_20k dual 7 0
bumpy_80k dual 8 0
bumpy_80k dual 6 2
noisy_20k dual 6 0
noisy_80k dual 7 0
noisy_80k dual 8 0
noisy_20k dual 8 0
noisy1_80k dual 8 0
noisy5_80k dual 7 0
patch_10k dual 5 0
patch_10k dual 8 0
patch_200k dual 7 0
patch_200k dual 8 1
demo_50k primal 8 0
demo_50k primal 9 0
demo_50k dual 8 0
"
runs=${RUNS:-$default_runs}

echo "# mesh configuration depth subdivide triangles elements pieces peakMB seconds estimatedElements"
echo "$runs" | while read -r mesh configuration depth subdivide; do
    [ -n "$mesh" ] || continue
    options=(--depth "$depth" --subdivide "$subdivide")
    [ "$configuration" = dual ] && options+=(--dual)
    log="$work/$mesh.$configuration.$depth.$subdivide.log"
    /usr/bin/time -v taskset -c "$cores" "$mcflow" --in "$work/meshes/$mesh.ply" --verbose --threads "$threads" \
        --out "$work/out" 0 1 "${options[@]}" >"$log" 2>&1
    # The last estimate line carries the octree's own counts.
    sizes=$(grep 'Memory estimate:' "$log" | tail -1 |
        sed -E 's/.* for ([0-9]+) triangles, ([0-9]+) elements, ([0-9]+) pieces.*/\1 \2 \3/')
    estimated=$(grep 'Memory estimate:' "$log" | head -1 | sed -E 's/.* triangles, ([0-9]+) elements.*/\1/')
    peakKB=$(grep 'Maximum resident set size' "$log" | awk '{print $NF}')
    wall=$(grep 'Elapsed (wall clock)' "$log" | awk '{print $NF}' |
        awk -F: '{s = 0; for (i = 1; i <= NF; ++i) s = 60 * s + $i; print s}')
    printf '%s %s %s %s %s %.1f %.1f %s\n' "$mesh" "$configuration" "$depth" "$subdivide" "$sizes" \
        "$(echo "$peakKB / 1024" | bc -l)" "$wall" "$estimated"
done
