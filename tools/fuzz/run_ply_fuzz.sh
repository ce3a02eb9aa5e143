#!/usr/bin/env bash
# Builds the PLY reading fuzz target with clang (libFuzzer, address and
# undefined-behaviour sanitizers) and runs it for a bounded time: the PLY
# library on memory streams, and the whole mesh reader on files and pipes,
# each with a write-back of what was read that must read back the same.
#   tools/fuzz/run_ply_fuzz.sh [seconds=60] [work folder=build-fuzz] [jobs=1]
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
    "$root/tools/fuzz/ply_fuzz.cpp" "$root"/mesh/PlyFile*.cpp "$root/mesh/PolygonTriangulator.cpp" "$root/mesh/OutputFile.cpp" \
    "$root/base/MessageSink.cpp" \
    -o "$work/ply_fuzz"

# Seeds: the first byte picks the target. Bit 2 clear: the library, with the
# stream (bit 0 clear: seekable, set: unseekable) and the face list storage
# (bit 1 set: one reused buffer). Bit 2 set: the mesh reader on a file and a
# pipe, in float (bit 3 clear) or double.
seed() { printf '%b' "$2" > "$work/corpus/$1"; }
repeat() { local text=""; for ((k = 0; k < $2; k++)); do text+="$1"; done; printf '%s' "$text"; }
seed ascii_mesh '\x00ply\nformat ascii 1.0\ncomment  seed\nobj_info \tnum_cols 2\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\nelement face 1\nproperty list uchar int vertex_indices\nproperty list ushort double weights\nend_header\n0 0 0 1\n1 0 0 2\n0 1 0 3\n3 0 1 2 2 0.5 0.25\n'
seed ascii_crlf_pipe '\x01ply\r\nformat ascii 1.0\r\nelement vertex 1\r\nproperty double x\r\nproperty int8 y\r\nelement edge 1\r\nproperty int a\r\nend_header\r\n1.5 -3\r\n7\r\n'
seed binary_le_mesh '\x02ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x3f\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x3f\x00\x00\x00\x00\x03\x00\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00'
seed binary_be_pipe '\x01ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty double x\nproperty float64 y\nproperty float32 z\nproperty short s\nelement tristrips 1\nproperty list int int vertex_indices\nelement range_grid 1\nproperty list uint8 int32 vertex_indices\nend_header\n\x3f\xf0\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00\x40\x40\x00\x00\xff\xfe\x00\x00\x00\x02\x00\x00\x00\x00\xff\xff\xff\xff\x01\x00\x00\x00\x00'
seed no_end_header '\x00ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty uint16 x\n'


# Files that were misread once: lines longer than a fixed buffer, words that
# are no numbers, counts a pipe cannot vouch for, elements declared twice,
# zero bytes in a header, unknown types, carriage-return line ends, doubles
# beyond float.
ascii='ply\nformat ascii 1.0\n'
little='ply\nformat binary_little_endian 1.0\n'
tet='element vertex 4\nproperty float x\nproperty float y\nproperty float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n'
tetVertices='0 0 0\n1 0 0\n0 1 0\n0 0 1\n'
tetFaces='3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n'
seed mesh_ascii_tetrahedron "\x04$ascii$tet$tetVertices$tetFaces"
seed mesh_long_face_line "\x04$ascii$tet$tetVertices""3 0 2 1$(repeat ' ' 5000)\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"
corners=""; for ((k = 0; k < 1200; k++)); do corners+=" $k"; done
ring=""; for ((k = 0; k < 1200; k++)); do ring+="$k $(( k % 7 )) $(( k % 3 ))\n"; done
seed mesh_polygon_of_1200_corners "\x04${ascii}element vertex 1200\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list int int vertex_indices\nend_header\n$ring""1200$corners\n"
seed mesh_long_comment "\x04${ascii}comment $(repeat a 4200) end_header\n$tet$tetVertices$tetFaces"
# Beyond the target's bounds (8192 header bytes, 6000 characters a line).
seed mesh_header_beyond_bound "\x04${ascii}$(repeat 'comment endless\n' 600)$tet$tetVertices$tetFaces"
seed mesh_line_beyond_bound "\x05$ascii$tet$tetVertices""3 0 2 1$(repeat ' 1' 3100)\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"
seed mesh_word_in_coordinate "\x04$ascii${tet}0 0 abc\n1 0 0\n0 1 0\n0 0 1\n$tetFaces"
seed mesh_word_as_list_count "\x04$ascii$tet${tetVertices}x 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"
seed mesh_negative_list_count "\x04$ascii$tet${tetVertices}-1 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"
seed mesh_unknown_type "\x04$ascii${tet/property float z/property float3 z}$tetVertices$tetFaces"
seed mesh_truncated "\x04$ascii$tet${tetVertices}3 0 2 1\n"
seed mesh_carriage_return_lines "\x04$(printf '%b' "$ascii$tet$tetVertices$tetFaces" | tr '\n' '\r')"
seed mesh_double_beyond_float "\x04$ascii${tet//float/double}0 0 1e300\n1 0 0\n0 1 0\n0 0 1\n$tetFaces"
seed mesh_double_beyond_float_dual "\x0c$ascii${tet//float/double}0 0 1e300\n1 0 0\n0 1 0\n0 0 1\n$tetFaces"
seed mesh_huge_vertex_count "\x04${little}element vertex 2147483647\nproperty float x\nproperty float y\nproperty float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n$(repeat '\x00' 36)"
seed mesh_vertices_without_properties "\x04${little}element vertex 1000000000\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n\x03$(repeat '\x00' 12)"
seed mesh_element_declared_twice "\x04${little}element face 2000000000\nelement face 1\nproperty list uchar int vertex_indices\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n"
seed mesh_zero_bytes_in_header "\x04${ascii}$(repeat '\x00' 64)"
seed mesh_grid_without_rows "\x04${ascii}obj_info num_cols 2147483647\nobj_info num_rows 0\nelement range_grid 0\nproperty list uchar int vertex_indices\nend_header\n"
# Declared types a written mesh keeps: double and sized coordinates, wide and
# narrow face lists, integer coordinates, values ascii must write exactly.
seed mesh_double_ascii_far "\x0c${ascii}element vertex 3\nproperty double x\nproperty float64 y\nproperty float32 z\nelement face 1\nproperty list ushort uint vertex_indices\nend_header\n100000000.47426888 123456.789 -1000.0000305\n1e-300 5e-324 0.1\n-0 1.7976931348623157e308 3.4e38\n3 0 1 2\n"
seed mesh_integer_coordinates "\x04${ascii}element vertex 3\nproperty short x\nproperty uchar y\nproperty int z\nelement face 1\nproperty list char uchar vertex_indices\nend_header\n-7 200 70000\n1 0 0\n0 1 0\n3 0 1 2\n"
elements=""; for ((k = 0; k < 300; k++)); do elements+="element e$k 0\n"; done
seed mesh_many_empty_elements "\x04$ascii$elements$tet$tetVertices$tetFaces"

# The reader's messages for refused files are many: the target's stderr is
# closed (libFuzzer and the sanitizers report on a copy of it, to the log).
# Inputs stay below a pipe's capacity (64 KiB), so the pipe is filled at once.
status=0
(cd "$work" && ./ply_fuzz -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -close_fd_mask=2 -print_final_stats=1 corpus > fuzz.log 2>&1) || status=$?
grep -aE '^(stat::|INFO: Done|SUMMARY|==[0-9]+==ERROR)' "$work/fuzz.log" || true
ls "$work" | grep -E '^(crash|leak|timeout|oom)-' || true
exit "$status"
