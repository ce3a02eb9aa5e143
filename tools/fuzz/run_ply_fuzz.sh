#!/usr/bin/env bash
# Builds the PLY reader fuzz target with clang (libFuzzer, address and
# undefined-behaviour sanitizers) and runs it for a bounded time.
#   tools/fuzz/run_ply_fuzz.sh [seconds=60] [work folder=build-fuzz]
# Needs clang-14 and libclang-rt-14-dev (apt-get install -y clang-14 libclang-rt-14-dev).
# Findings are left as crash-*, leak-*, timeout-* files in the work folder;
# the exit status is nonzero when there is one.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-60}"
work="${2:-$root/build-fuzz}"
cxx="${CXX_FUZZ:-clang++-14}"
mkdir -p "$work/corpus"

"$cxx" -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -fno-omit-frame-pointer -I"$root" \
    "$root/tools/fuzz/ply_fuzz.cpp" "$root/mesh/PlyFile.cpp" -o "$work/ply_fuzz"

# Seeds: the first byte picks the stream (bit 0 clear: seekable, set:
# unseekable) and the face list storage (bit 1 set: one reused buffer).
seed() { printf '%b' "$2" > "$work/corpus/$1"; }
seed ascii_mesh '\x00ply\nformat ascii 1.0\ncomment  seed\nobj_info \tnum_cols 2\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nelement face 1\nproperty list uchar int vertex_indices\nproperty list ushort double weights\nend_header\n0 0 0 1\n1 0 0 2\n0 1 0 3\n3 0 1 2 2 0.5 0.25\n'
seed ascii_crlf_pipe '\x01ply\r\nformat ascii 1.0\r\nelement vertex 1\r\nproperty double x\r\nproperty int8 y\r\nelement edge 1\r\nproperty int a\r\nend_header\r\n1.5 -3\r\n7\r\n'
seed binary_le_mesh '\x02ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x3f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x3f\x00\x00\x00\x00\x03\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00'
seed binary_be_pipe '\x01ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty double x\nproperty float64 y\nproperty float32 z\nproperty short s\nelement tristrips 1\nproperty list int int vertex_indices\nelement range_grid 1\nproperty list uint8 int32 vertex_indices\nend_header\n\x3f\xf0\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00\x40\x40\x00\x00\xff\xfe\x00\x00\x00\x02\x00\x00\x00\x00\xff\xff\xff\xff\x01\x00\x00\x00\x00'
seed no_end_header '\x00ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty uint16 x\n'

# The module's messages for refused files are many: they go to the log.
status=0
(cd "$work" && ./ply_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 corpus > fuzz.log 2>&1) || status=$?
grep -aE '^(stat::|INFO: Done|SUMMARY|==[0-9]+==ERROR)' "$work/fuzz.log" || true
ls "$work" | grep -E '^(crash|leak|timeout|oom)-' || true
exit "$status"
