#!/usr/bin/env bash
# Installs what is missing, builds a Release binary and runs the main job: the
# flow of the demo mesh (a bumpy sphere made by meshgen) as a batch that
# writes numbered PLY files into out/demo. With a display the batch runs in
# the live window; without one it runs the same steps without a window.
#
# Usage: tools/quickstart.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
folder=out/demo
steps=40
every=10

bash tools/install_deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)" --target mcflow meshgen

mkdir -p "$folder"
"$build/tools/meshgen" demo --out "$folder/demo.ply" --resolution 64
"$build/app/mcflow" --in "$folder/demo.ply" --depth 7 --stepSize 0.0005 --verbose \
    --out "$folder/demo" "$steps" "$every"
echo
echo "The demo mesh and the flowed meshes are in $folder:"
ls -1 "$folder"/demo.*.ply | sort -t. -k2,2n
