#!/usr/bin/env bash
# Installs what is missing, builds a Release binary and runs the main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$(nproc)" --target mcflow meshgen
./build/release/app/mcflow || true
