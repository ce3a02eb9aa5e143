#!/usr/bin/env bash
# Side-by-side figures of mcflow's octree flow (primal and dual, at several
# depths) and of the mesh-based implicit flow solved by sparse Cholesky
# (baseline_cholesky_flow), on generated spheres of about 100 k and 1 M
# triangles with the same step size: set-up seconds, median step seconds,
# steps per second, peak memory, the mean radius after the steps and the ratio
# of the step times.
#
#   tools/bench/bench_versus_cholesky.sh              builds, generates, runs, prints the table
#   tools/bench/bench_versus_cholesky.sh --self-test  checks the log parsing on sample logs only
#
# Environment (defaults in brackets):
#   BUILD_DIR [build/release]  STEPS [5]  STEP_SIZE [0.0001]  DEPTHS ["7 8"]
#   TRIANGLES ["100000 1000000"]  THREADS [processor count]  JOBS [4, build jobs]
#   RUN_TIMEOUT [3600, seconds per program run]  WORK_DIR [new folder under /tmp; kept, holds every log]
#
# Figures: "tree" is mcflow's own "Tree set in" seconds; "setup" is the wall
# time of the run minus the sum of its step times (reading, fitting, octree,
# solver and tracking set-up, the window and the two mesh outputs for mcflow;
# reading, ordering and the final report for the baseline); "step" is the
# median of the per-step totals; "peak MB" is the maximum resident set from
# /usr/bin/time. R(t) is the mean distance of the vertices from their centroid
# after STEPS steps, in the units of the mesh fitted into the unit cube
# (0.5 at the start for a sphere); a sphere under the smooth flow has
# R^2 = 0.25 - 4 t.
#
# OMP_WAIT_POLICY is passed through as it is: on a machine shared with other
# work, idle OpenMP threads that spin (the usual default) can slow mcflow's
# steps many times over, so compare runs with the same policy.
set -euo pipefail

# ---- parsing of the console logs ---------------------------------------------------------------

# Per-step totals of an mcflow console log; its step lines end in a carriage
# return, not a line break, so that they overwrite one another.
mcflow_step_times() {
  tr '\r' '\n' <"$1" | sed -nE 's/^ *[0-9]+\] set \/ solve \(sec\): ([0-9.]+) = .*/\1/p'
}

baseline_step_times() {
  sed -nE 's/^ *[0-9]+\] assemble \/ factor \/ solve \(sec\): ([0-9.]+) = .*/\1/p' "$1"
}

# Median of the numbers on standard input, one a line; "-" when there are none.
median_of() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    if (NR % 2) printf "%.4f\n", v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

sum_of() {
  awk '{ s += $1 } END { printf "%.4f\n", s }'
}

tree_seconds() {
  tr '\r' '\n' <"$1" | sed -nE 's/^#? *Tree set in: *([0-9.]+) \(s\).*/\1/p' | head -n 1
}

# Wall seconds from /usr/bin/time -v output ("h:mm:ss" or "m:ss.ss").
wall_seconds() {
  sed -nE 's/^\s*Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (.*)$/\1/p' "$1" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f\n", s }'
}

peak_megabytes() {
  sed -nE 's/^\s*Maximum resident set size \(kbytes\): ([0-9]+)$/\1/p' "$1" | awk '{ printf "%.0f\n", $1 / 1024 }'
}

exit_status() {
  sed -nE 's/^\s*Exit status: (-?[0-9]+)$/\1/p' "$1"
}

baseline_field() {  # log, label before the number
  sed -nE "s/^$2 ([0-9.]+).*/\1/p" "$1" | head -n 1
}

steps_per_second() {
  awk -v s="$1" 'BEGIN { if (s == "-" || s + 0 <= 0) print "-"; else printf "%.3f\n", 1 / s }'
}

setup_seconds() {  # wall, sum of steps
  awk -v w="$1" -v s="$2" 'BEGIN { if (w == "") print "-"; else printf "%.2f\n", w - s }'
}

ratio_of() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 <= 0) print "-"; else printf "%.3g\n", a / b }'
}

# ---- self test of the parsing on hand-made logs ------------------------------------------------

self_test() {
  local dir failures=0
  dir=$(mktemp -d /tmp/bench_versus_cholesky_selftest.XXXXXX)
  {
    printf '\t--in sphere.ply\n\t--out x 3 3 \n\t--verbose \n'
    printf 'Chopped up triangle mesh: 20480 / 10242 -> 207104 / 383106 \t 0.067640 (s)\n'
    printf '#             Tree set in: %9.1f (s), %9.1f (MB)\n' 12.5 47.2
    printf '    Dimension/Elements: 153628 / 76808\nOutput mesh: x.0.ply\n'
    for t in 0.500 0.300 0.400 0.200; do
      printf '%4d] set / solve (sec): %.3f = %.3f + %.3f             \r' 1 "$t" 0.1 0.1
      if [ "$t" = 0.400 ]; then printf 'Output mesh: x.3.ply\n'; fi
    done
  } >"$dir/mcflow.out"
  cat >"$dir/time.txt" <<'EOF'
	Command being timed: "mcflow --in sphere.ply"
	Elapsed (wall clock) time (h:mm:ss or m:ss): 1:02:03.50
	Maximum resident set size (kbytes): 317396
	Exit status: 0
EOF
  cat >"$dir/baseline.out" <<'EOF'
Vertices/Triangles: 10242 / 20480
Set-up (s): 0.022
   1] assemble / factor / solve (sec): 0.043 = 0.001 + 0.038 + 0.004
   2] assemble / factor / solve (sec): 0.026 = 0.000 + 0.023 + 0.003
   3] assemble / factor / solve (sec): 0.025 = 0.000 + 0.022 + 0.003
Median step (s): 0.0260
Final mean radius: 0.458314 (min 0.458255, max 0.458319) after t = 0.01
Sphere radius, smooth flow: 0.458258, implicit steps: 0.458315
EOF
  check() {
    if [ "$2" = "$3" ]; then echo "ok   $1: $2"; else echo "FAIL $1: got '$2', expected '$3'"; failures=$((failures + 1)); fi
  }
  check "mcflow steps" "$(mcflow_step_times "$dir/mcflow.out" | tr '\n' ' ')" "0.500 0.300 0.400 0.200 "
  check "mcflow median" "$(mcflow_step_times "$dir/mcflow.out" | median_of)" "0.3500"
  check "mcflow sum" "$(mcflow_step_times "$dir/mcflow.out" | sum_of)" "1.4000"
  check "tree seconds" "$(tree_seconds "$dir/mcflow.out")" "12.5"
  check "wall seconds" "$(wall_seconds "$dir/time.txt")" "3723.50"
  check "peak MB" "$(peak_megabytes "$dir/time.txt")" "310"
  check "exit status" "$(exit_status "$dir/time.txt")" "0"
  check "baseline steps" "$(baseline_step_times "$dir/baseline.out" | tr '\n' ' ')" "0.043 0.026 0.025 "
  check "baseline median" "$(baseline_step_times "$dir/baseline.out" | median_of)" "0.0260"
  check "baseline radius" "$(baseline_field "$dir/baseline.out" 'Final mean radius:')" "0.458314"
  check "smooth radius" "$(baseline_field "$dir/baseline.out" 'Sphere radius, smooth flow:')" "0.458258"
  check "no steps" "$(printf '' | median_of)" "-"
  check "steps per second" "$(steps_per_second 0.25)" "4.000"
  check "ratio" "$(ratio_of 2.5 0.025)" "100"
  check "small ratio" "$(ratio_of 0.447 23.008)" "0.0194"
  rm -rf "$dir"
  if [ "$failures" -ne 0 ]; then
    echo "self test: $failures failures"
    return 1
  fi
  echo "self test passed"
}

if [ "${1:-}" = "--self-test" ]; then
  self_test
  exit $?
fi

# ---- set-up: Eigen, build, display, meshes ----------------------------------------------------

cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build/release}
STEPS=${STEPS:-5}
STEP_SIZE=${STEP_SIZE:-0.0001}
DEPTHS=${DEPTHS:-"7 8"}
TRIANGLES=${TRIANGLES:-"100000 1000000"}
THREADS=${THREADS:-$(nproc)}
JOBS=${JOBS:-4}
RUN_TIMEOUT=${RUN_TIMEOUT:-3600}
WORK_DIR=${WORK_DIR:-$(mktemp -d /tmp/bench_versus_cholesky.XXXXXX)}
mkdir -p "$WORK_DIR"

if ! dpkg-query -W -f='${Status}' libeigen3-dev 2>/dev/null | grep -q "install ok installed"; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends libeigen3-dev
fi

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >"$WORK_DIR/cmake.log"
cmake --build "$BUILD_DIR" -j"$JOBS" --target mcflow meshgen baseline_cholesky_flow >"$WORK_DIR/build.log" 2>&1 || {
  tail -n 30 "$WORK_DIR/build.log" >&2
  echo "The build failed; its log is $WORK_DIR/build.log" >&2
  exit 1
}
MCFLOW=$BUILD_DIR/app/mcflow
MESHGEN=$BUILD_DIR/tools/meshgen
BASELINE=$BUILD_DIR/tools/baseline_cholesky_flow

# The batch runs without a window: no display is needed, and none is used, so
# that drawing does not share the cores with the steps being timed.
unset DISPLAY

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)

# ---- runs ---------------------------------------------------------------------------------------

rows=()
add_row() { rows+=("$(printf '%-9s %-14s %5s %8s %9s %9s %9s %8s %9s %16s' "$@")"); }

# One mcflow batch run; STEPS + 1 steps run, the mesh after STEPS steps is written.
run_mcflow() {  # mesh, triangle count, depth, configuration name, extra options...
  local mesh=$1 count=$2 depth=$3 name=$4 baseline_step=$5
  shift 5
  local tag="mcflow_${count}_d${depth}_${name}" status
  local log="$WORK_DIR/$tag.out" timing="$WORK_DIR/$tag.time"
  echo "running $tag" >&2
  status=0
  timeout "$RUN_TIMEOUT" /usr/bin/time -o "$timing" -v "$MCFLOW" --in "$mesh" --out "$WORK_DIR/$tag" "$STEPS" "$STEPS" \
    --depth "$depth" --stepSize "$STEP_SIZE" --threads "$THREADS" --verbose "$@" >"$log" 2>"$WORK_DIR/$tag.err" ||
    status=$?
  local median wall
  median=$(mcflow_step_times "$log" | median_of)
  if [ "$status" -ne 0 ] || [ "$median" = "-" ]; then
    local why="failed($status)"
    [ "$status" -eq 124 ] && why="timed out"
    add_row "$count" "mcflow $name" "$depth" "-" "-" "-" "-" "-" "-" "$why: see $log"
    return
  fi
  wall=$(wall_seconds "$timing")
  local radius="-"
  if [ -f "$WORK_DIR/$tag.$STEPS.ply" ]; then
    radius=$("$BASELINE" --in "$WORK_DIR/$tag.$STEPS.ply" --steps 0 --frame "$mesh" 2>/dev/null |
      sed -nE 's/^Initial mean radius: ([0-9.]+).*/\1/p') || radius="-"
    rm -f "$WORK_DIR/$tag.$STEPS.ply"
  fi
  rm -f "$WORK_DIR/$tag.0.ply"
  add_row "$count" "mcflow $name" "$depth" "$(tree_seconds "$log")" \
    "$(setup_seconds "$wall" "$(mcflow_step_times "$log" | sum_of)")" "$median" "$(steps_per_second "$median")" \
    "$(peak_megabytes "$timing")" "$radius" "$(ratio_of "$median" "$baseline_step")"
}

for triangles in $TRIANGLES; do
  mesh="$WORK_DIR/sphere_$triangles.ply"
  "$MESHGEN" sphere --triangles "$triangles" --out "$mesh" --encoding binary_little_endian >"$WORK_DIR/meshgen_$triangles.log"
  count=$(sed -nE 's/.* ([0-9]+) triangles$/\1/p' "$WORK_DIR/meshgen_$triangles.log")
  count=${count:-$triangles}

  tag="cholesky_$count"
  echo "running $tag" >&2
  status=0
  timeout "$RUN_TIMEOUT" /usr/bin/time -o "$WORK_DIR/$tag.time" -v "$BASELINE" --in "$mesh" --steps "$STEPS" \
    --stepSize "$STEP_SIZE" >"$WORK_DIR/$tag.out" 2>"$WORK_DIR/$tag.err" || status=$?
  baseline_step=$(baseline_step_times "$WORK_DIR/$tag.out" | median_of)
  if [ "$status" -ne 0 ] || [ "$baseline_step" = "-" ]; then
    add_row "$count" "cholesky" "-" "-" "-" "-" "-" "-" "-" "failed($status): see $WORK_DIR/$tag.out"
    baseline_step="-"
  else
    wall=$(wall_seconds "$WORK_DIR/$tag.time")
    add_row "$count" "cholesky" "-" "-" \
      "$(setup_seconds "$wall" "$(baseline_step_times "$WORK_DIR/$tag.out" | sum_of)")" "$baseline_step" \
      "$(steps_per_second "$baseline_step")" "$(peak_megabytes "$WORK_DIR/$tag.time")" \
      "$(baseline_field "$WORK_DIR/$tag.out" 'Final mean radius:')" "1"
    smooth=$(baseline_field "$WORK_DIR/$tag.out" 'Sphere radius, smooth flow:')
    add_row "$count" "smooth flow" "-" "-" "-" "-" "-" "-" "$smooth" ""
  fi

  for depth in $DEPTHS; do
    run_mcflow "$mesh" "$count" "$depth" primal "$baseline_step"
    run_mcflow "$mesh" "$count" "$depth" dual "$baseline_step" --dual
  done
  rm -f "$mesh"
done

# ---- table --------------------------------------------------------------------------------------

echo
echo "Machine: $(nproc) processors, load average $load_at_start at start, $(cut -d' ' -f1-3 /proc/loadavg) at end"
echo "mcflow threads $THREADS; step size $STEP_SIZE (normalized units); $STEPS steps measured" \
  "(mcflow runs one more); OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-unset}; logs in $WORK_DIR"
printf '%-9s %-14s %5s %8s %9s %9s %9s %8s %9s %16s\n' triangles program depth "tree(s)" "setup(s)" "step(s)" \
  "steps/s" "peak MB" "R(t)" "step/cholesky"
for row in "${rows[@]}"; do echo "$row"; done
