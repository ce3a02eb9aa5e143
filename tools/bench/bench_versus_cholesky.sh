#!/usr/bin/env bash
# Side-by-side figures of mcflow's octree flow (primal and dual, at several
# depths) and of the mesh-based implicit flow solved by two sparse direct
# solvers (baseline_cholesky_flow: Eigen's serial SimplicialLDLT and CHOLMOD's
# supernodal Cholesky on OpenBLAS's threads), for the same implicit step
# (cotangent stiffness, lumped mass, (M/τ + L) x = (M/τ) x_old, the same τ) on
# generated meshes (meshgen's bumpy sphere `demo` and round `sphere`); then the
# thread scaling of mcflow with OMP_WAIT_POLICY unset and =passive. Prints
# markdown tables ready for the README.
#
#   tools/bench/bench_versus_cholesky.sh              builds, generates, runs, prints the tables
#   tools/bench/bench_versus_cholesky.sh --self-test  checks the log parsing on sample logs only
#
# Environment (defaults in brackets):
#   MESHES ["demo:50000 demo:200000 demo:832000 demo:3000000 sphere:100000 sphere:1000000"]
#       shape:triangles pairs; meshgen picks the resolution nearest the count
#   DEPTHS ["7 8 9"]  CONFIGS ["primal dual"]  BASELINES ["ldlt cholmod"]
#   STEPS [3, steps measured; mcflow runs one more]  STEP_SIZE [0.0001]
#   THREADS [processor count: mcflow's threads]  BLAS_THREADS [THREADS: OpenBLAS's, for CHOLMOD]
#   WAIT_POLICY [passive: OMP_WAIT_POLICY of the comparison runs; "unset" unsets it]
#   SCALING_MESH [demo:832000]  SCALING_DEPTH [8]  SCALING_CONFIGS ["primal dual"]
#   SCALING_THREADS ["1 2 4 8 ... processor count"]  SCALING_POLICIES ["unset passive"]
#   SCALING_STEPS [2]   (SCALING_CONFIGS="" leaves the scaling out)
#   MEMORY_LIMIT_MB [90 % of MemAvailable at the start]: a run whose estimated peak
#       exceeds it is skipped and listed as skipped
#   BUILD_DIR [build/release]  JOBS [4, build jobs]  RUN_TIMEOUT [3600, seconds per run]
#   WORK_DIR [new folder under /tmp; kept, holds every log]
#
# The default matrix should take 15 to 30 minutes on 15 cores (estimated from
# runs on 2 cores); Eigen's serial LDLT is the largest part, about a minute a
# step at 3 M triangles (BASELINES=cholmod leaves it out).
#
# Figures: "set-up" is the wall time of the run minus the sum of its step
# times (for mcflow: reading, fitting, octree, solver and tracking set-up and
# the two mesh outputs; for the baselines: reading, pattern, ordering and the
# final report); "tree" is mcflow's own "Tree set in" seconds; "step" is the
# median of the per-step totals, split into the medians of "set" (mcflow:
# the system's assembly; baselines: assembly + numerical factorization) and
# "solve" (mcflow: the multigrid solve; baselines: the triangular solves);
# "peak MB" is the maximum resident set from /usr/bin/time. R(t) is the mean
# distance of the vertices from their centroid after STEPS steps, in the units
# of the mesh fitted into the unit cube (a sphere under the smooth flow has
# R^2 = R0^2 - 4 t, listed as "smooth flow"). The ratios are over the direct
# baseline with the smaller median step on that mesh ("best direct").
#
# Run it on an otherwise idle machine: OpenBLAS's threads wait by spinning, and
# with the cores shared CHOLMOD's factorization slows down many times over
# (on 2 busy cores, 2 BLAS threads took 5 times as long as 1).
set -euo pipefail

# ---- parsing of the console logs ---------------------------------------------------------------

# Per-step figures of an mcflow console log (field 1 the total, 2 set, 3 solve);
# its step lines end in a carriage return, not a line break, so that they
# overwrite one another.
mcflow_step_field() {  # log, field
  tr '\r' '\n' <"$1" |
    sed -nE 's/^ *[0-9]+\] set \/ solve \(sec\): ([0-9.]+) = ([0-9.]+) \+ ([0-9.]+).*/\1 \2 \3/p' |
    awk -v f="$2" '{ print $f }'
}

mcflow_step_times() { mcflow_step_field "$1" 1; }

# Per-step figures of a baseline log (field 1 the total, 2 assembly, 3 factorization, 4 solve).
baseline_step_field() {  # log, field
  sed -nE 's/^ *[0-9]+\] assemble \/ factor \/ solve \(sec\): ([0-9.]+) = ([0-9.]+) \+ ([0-9.]+) \+ ([0-9.]+).*/\1 \2 \3 \4/p' "$1" |
    awk -v f="$2" '{ print $f }'
}

baseline_step_times() { baseline_step_field "$1" 1; }

# A baseline's "set": assembly plus factorization of each step.
baseline_set_times() {
  sed -nE 's/^ *[0-9]+\] assemble \/ factor \/ solve \(sec\): [0-9.]+ = ([0-9.]+) \+ ([0-9.]+) \+ [0-9.]+.*/\1 \2/p' "$1" |
    awk '{ printf "%.3f\n", $1 + $2 }'
}

# The baseline's solver line, e.g. "CHOLMOD 3.0.14 supernodal LL^T, METIS ordering, BLAS threads 15; ...".
baseline_solver() { sed -nE 's/^Solver: (.*)$/\1/p' "$1" | head -n 1; }

baseline_ordering() { baseline_solver "$1" | sed -nE 's/.*, ([A-Za-z]+) ordering.*/\1/p'; }

baseline_factor_entries() { baseline_solver "$1" | sed -nE 's/.*factor entries ([0-9]+).*/\1/p'; }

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
  local seconds
  seconds=$(tr '\r' '\n' <"$1" | sed -nE 's/^#? *Tree set in: *([0-9.]+) \(s\).*/\1/p' | head -n 1)
  echo "${seconds:--}"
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

setup_seconds() {  # wall, sum of steps
  awk -v w="$1" -v s="$2" 'BEGIN { if (w == "") print "-"; else printf "%.2f\n", w - s }'
}

ratio_of() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || a == "" || b == "" || b + 0 <= 0) print "-"; else printf "%.3g\n", a / b }'
}

# The smaller of two step times, "-" standing for none.
smaller_of() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a == "-" || a == "") print b; else if (b == "-" || b == "") print a; else if (a + 0 <= b + 0) print a; else print b }'
}

# Estimated peak megabytes of an mcflow run: a part that follows the octree
# (depth) and one that follows the triangles, from measured runs of both
# shapes (the bumpy demo mesh has more surface than the sphere, so more cells),
# with a quarter on top; each depth needs about 3.7 times the octree part of
# the one before (the cells near the surface).
estimated_megabytes() {  # configuration, depth, triangles
  awk -v c="$1" -v d="$2" -v n="$3" 'BEGIN {
    if (c == "primal") { base[7] = 90; base[8] = 310; base[9] = 1150; per[7] = 0.22; per[8] = 0.30; per[9] = 0.35 }
    else { base[7] = 420; base[8] = 1550; base[9] = 5700; per[7] = 0.45; per[8] = 0.45; per[9] = 3.0 }
    if (!(d in base)) { base[d] = base[9] * 3.7 ^ (d - 9); per[d] = per[9] }
    printf "%.0f\n", 1.25 * (base[d] + per[d] * n / 1000) }'
}

# ---- markdown ----------------------------------------------------------------------------------

with_thousands() {  # 1234567 -> 1,234,567
  echo "$1" | sed -E ':a; s/^([0-9]+)([0-9]{3})/\1,\2/; ta'
}

markdown_row() {
  local IFS='|'
  echo "| $* |" | sed -E 's/\|/ | /g; s/^ \| /| /; s/ \| $/ |/; s/  +/ /g'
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
      printf '%4d] set / solve (sec): %.3f = %.3f + %.3f             \r' 1 "$t" 0.1 "$(awk -v t="$t" 'BEGIN { printf "%.3f", t - 0.1 }')"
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
Solver: Eigen SimplicialLDLT, AMD ordering, serial; factor entries 1195597
   2] assemble / factor / solve (sec): 0.026 = 0.000 + 0.023 + 0.003
   3] assemble / factor / solve (sec): 0.025 = 0.000 + 0.022 + 0.003
Median step (s): 0.0260
Final mean radius: 0.458314 (min 0.458255, max 0.458319) after t = 0.01
Sphere radius, smooth flow: 0.458258, implicit steps: 0.458315
EOF
  cat >"$dir/cholmod.out" <<'EOF'
Vertices/Triangles: 416162 / 832320
Step size: 0.0001
Read mesh in: 0.114 (s)
Pattern and ordering in: 1.749 (s), 1248482 entries (lower triangle)
Set-up (s): 1.749
   1] assemble / factor / solve (sec): 3.793 = 0.010 + 3.558 + 0.224
Solver: CHOLMOD 3.0.14 supernodal LL^T, METIS ordering, BLAS threads 2; factor entries 23523365, flops 9.74e+09; BLAS: OpenBLAS 0.3.21 NO_LAPACKE DYNAMIC_ARCH NO_AFFINITY Haswell MAX_THREADS=64
   2] assemble / factor / solve (sec): 2.575 = 0.018 + 2.306 + 0.251
   3] assemble / factor / solve (sec): 2.612 = 0.011 + 2.350 + 0.250
Median step (s): 2.6120
Final mean radius: 0.460808 (min 0.375561, max 0.535325) after t = 0.0003
EOF
  check() {
    if [ "$2" = "$3" ]; then echo "ok   $1: $2"; else echo "FAIL $1: got '$2', expected '$3'"; failures=$((failures + 1)); fi
  }
  check "mcflow steps" "$(mcflow_step_times "$dir/mcflow.out" | tr '\n' ' ')" "0.500 0.300 0.400 0.200 "
  check "mcflow median" "$(mcflow_step_times "$dir/mcflow.out" | median_of)" "0.3500"
  check "mcflow set median" "$(mcflow_step_field "$dir/mcflow.out" 2 | median_of)" "0.1000"
  check "mcflow solve median" "$(mcflow_step_field "$dir/mcflow.out" 3 | median_of)" "0.2500"
  check "mcflow sum" "$(mcflow_step_times "$dir/mcflow.out" | sum_of)" "1.4000"
  check "tree seconds" "$(tree_seconds "$dir/mcflow.out")" "12.5"
  check "no tree line" "$(tree_seconds "$dir/baseline.out")" "-"
  check "wall seconds" "$(wall_seconds "$dir/time.txt")" "3723.50"
  check "peak MB" "$(peak_megabytes "$dir/time.txt")" "310"
  check "exit status" "$(exit_status "$dir/time.txt")" "0"
  check "baseline steps" "$(baseline_step_times "$dir/baseline.out" | tr '\n' ' ')" "0.043 0.026 0.025 "
  check "baseline median" "$(baseline_step_times "$dir/baseline.out" | median_of)" "0.0260"
  check "baseline radius" "$(baseline_field "$dir/baseline.out" 'Final mean radius:')" "0.458314"
  check "smooth radius" "$(baseline_field "$dir/baseline.out" 'Sphere radius, smooth flow:')" "0.458258"
  check "ldlt ordering" "$(baseline_ordering "$dir/baseline.out")" "AMD"
  check "ldlt factor entries" "$(baseline_factor_entries "$dir/baseline.out")" "1195597"
  check "cholmod steps" "$(baseline_step_times "$dir/cholmod.out" | tr '\n' ' ')" "3.793 2.575 2.612 "
  check "cholmod set median" "$(baseline_set_times "$dir/cholmod.out" | median_of)" "2.3610"
  check "cholmod solve median" "$(baseline_step_field "$dir/cholmod.out" 4 | median_of)" "0.2500"
  check "cholmod ordering" "$(baseline_ordering "$dir/cholmod.out")" "METIS"
  check "cholmod factor entries" "$(baseline_factor_entries "$dir/cholmod.out")" "23523365"
  check "cholmod solver" "$(baseline_solver "$dir/cholmod.out" | cut -d, -f1)" "CHOLMOD 3.0.14 supernodal LL^T"
  check "cholmod radius" "$(baseline_field "$dir/cholmod.out" 'Final mean radius:')" "0.460808"
  check "cholmod no smooth radius" "$(baseline_field "$dir/cholmod.out" 'Sphere radius, smooth flow:')" ""
  check "no steps" "$(printf '' | median_of)" "-"
  check "ratio" "$(ratio_of 2.5 0.025)" "100"
  check "small ratio" "$(ratio_of 0.447 23.008)" "0.0194"
  check "ratio to none" "$(ratio_of 0.447 -)" "-"
  check "smaller step" "$(smaller_of 2.612 0.026)" "0.026"
  check "smaller of one" "$(smaller_of - 2.612)" "2.612"
  check "primal estimate" "$(estimated_megabytes primal 8 1000000)" "762"
  check "dual at depth 9" "$(estimated_megabytes dual 9 50000)" "7312"
  check "thousands" "$(with_thousands 3000000)" "3,000,000"
  check "markdown row" "$(markdown_row demo 50,000 "mcflow primal" 7)" "| demo | 50,000 | mcflow primal | 7 |"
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

# ---- set-up: Eigen, CHOLMOD and OpenBLAS, build, display ---------------------------------------

cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build/release}
STEPS=${STEPS:-3}
STEP_SIZE=${STEP_SIZE:-0.0001}
MESHES=${MESHES:-"demo:50000 demo:200000 demo:832000 demo:3000000 sphere:100000 sphere:1000000"}
DEPTHS=${DEPTHS:-"7 8 9"}
CONFIGS=${CONFIGS:-"primal dual"}
BASELINES=${BASELINES:-"ldlt cholmod"}
THREADS=${THREADS:-$(nproc)}
BLAS_THREADS=${BLAS_THREADS:-$THREADS}
WAIT_POLICY=${WAIT_POLICY:-passive}
SCALING_MESH=${SCALING_MESH:-demo:832000}
SCALING_DEPTH=${SCALING_DEPTH:-8}
SCALING_CONFIGS=${SCALING_CONFIGS-"primal dual"}
SCALING_POLICIES=${SCALING_POLICIES:-"unset passive"}
SCALING_STEPS=${SCALING_STEPS:-2}
if [ -z "${SCALING_THREADS:-}" ]; then
  SCALING_THREADS=""
  for ((t = 1; t < $(nproc); t *= 2)); do SCALING_THREADS+="$t "; done
  SCALING_THREADS+="$(nproc)"
fi
available_mb=$(awk '/^MemAvailable:/ { printf "%.0f\n", $2 / 1024 }' /proc/meminfo)
MEMORY_LIMIT_MB=${MEMORY_LIMIT_MB:-$((available_mb * 9 / 10))}
JOBS=${JOBS:-4}
RUN_TIMEOUT=${RUN_TIMEOUT:-3600}
WORK_DIR=${WORK_DIR:-$(mktemp -d /tmp/bench_versus_cholesky.XXXXXX)}
mkdir -p "$WORK_DIR"

# Benchmark-only packages: the baselines' solvers and the BLAS CHOLMOD's
# supernodes run in (libopenblas0-pthread takes over libblas.so.3).
missing=()
for p in libeigen3-dev libsuitesparse-dev libopenblas0-pthread libopenblas-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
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
baseline_usage=$("$BASELINE" 2>&1 || true)
if [[ " $BASELINES " == *" cholmod "* ]] && [[ "$baseline_usage" != *"cholmod, present"* ]]; then
  echo "baseline_cholesky_flow was built without CHOLMOD (libsuitesparse-dev not found by CMake)" >&2
  exit 1
fi

# The batch runs without a window: no display is needed, and none is used, so
# that drawing does not share the cores with the steps being timed.
unset DISPLAY
export OPENBLAS_NUM_THREADS=$BLAS_THREADS

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
started=$(date +%s)

# Runs a command under /usr/bin/time -v with OMP_WAIT_POLICY set as asked
# ("unset" unsets it); stdout to <tag>.out, stderr <tag>.err, timing <tag>.time.
# Returns the command's status (124 when it timed out).
timed_run() {  # tag, wait policy, command...
  local tag=$1 policy=$2
  shift 2
  local environment=(env)
  if [ "$policy" = unset ]; then environment+=(-u OMP_WAIT_POLICY); else environment+=(OMP_WAIT_POLICY="$policy"); fi
  echo "running $tag" >&2
  local status=0
  "${environment[@]}" timeout "$RUN_TIMEOUT" /usr/bin/time -o "$WORK_DIR/$tag.time" -v "$@" \
    >"$WORK_DIR/$tag.out" 2>"$WORK_DIR/$tag.err" || status=$?
  return "$status"
}

failure_text() {  # status, log
  if [ "$1" -eq 124 ]; then echo "timed out after $RUN_TIMEOUT s: see $2"; else echo "failed (status $1): see $2"; fi
}

# Generates shape:triangles once; prints "<file> <triangle count>".
mesh_of() {
  local shape=${1%%:*} triangles=${1##*:}
  local mesh="$WORK_DIR/${shape}_$triangles.ply" log="$WORK_DIR/meshgen_${shape}_$triangles.log"
  if [ ! -f "$mesh" ]; then
    "$MESHGEN" "$shape" --triangles "$triangles" --out "$mesh" --encoding binary_little_endian >"$log"
  fi
  local count
  count=$(sed -nE 's/.* ([0-9]+) triangles$/\1/p' "$log")
  echo "$mesh ${count:-$triangles}"
}

# The mean radius of a mesh mcflow wrote, in the frame of the mesh it started from.
radius_of_output() {  # output, input
  local radius="-"
  if [ -f "$1" ]; then
    radius=$("$BASELINE" --in "$1" --steps 0 --frame "$2" 2>/dev/null |
      sed -nE 's/^Initial mean radius: ([0-9.]+).*/\1/p') || radius="-"
  fi
  echo "${radius:--}"
}

# ---- the comparison -----------------------------------------------------------------------------

table=()
notes=()
solver_lines=()
table+=("$(markdown_row mesh triangles program depth "set-up (s)" "tree (s)" "step (s)" "set + solve (s)" "peak MB" \
  "R(t)" "step / best direct" "set-up / best direct")")
table+=("$(markdown_row --- --- --- --- --- --- --- --- --- --- --- ---)")

baseline_name() { case $1 in ldlt) echo "Eigen LDLT" ;; cholmod) echo "CHOLMOD" ;; *) echo "$1" ;; esac; }

for meshChoice in $MESHES; do
  shape=${meshChoice%%:*}
  read -r mesh count < <(mesh_of "$meshChoice")
  if [ ! -f "$mesh" ]; then
    echo "meshgen could not make $meshChoice; see $WORK_DIR/meshgen_${shape}_${meshChoice##*:}.log" >&2
    exit 1
  fi
  shown=$(with_thousands "$count")
  smooth=""
  declare -A base_step=() base_setup=() base_row=()
  best_step="-"
  best_setup="-"
  for solver in $BASELINES; do
    tag="${solver}_${shape}_$count"
    status=0
    timed_run "$tag" "$WAIT_POLICY" "$BASELINE" --in "$mesh" --steps "$STEPS" --stepSize "$STEP_SIZE" --solver "$solver" ||
      status=$?
    log="$WORK_DIR/$tag.out"
    step=$(baseline_step_times "$log" | median_of)
    if [ "$status" -ne 0 ] || [ "$step" = "-" ]; then
      base_row[$solver]="$(markdown_row "$shape" "$shown" "$(baseline_name "$solver")" – – – – – – – – \
        "$(failure_text "$status" "$log")")"
      continue
    fi
    setup=$(setup_seconds "$(wall_seconds "$WORK_DIR/$tag.time")" "$(baseline_step_times "$log" | sum_of)")
    base_step[$solver]=$step
    base_setup[$solver]=$setup
    solver_lines+=("$shape $shown, $(baseline_name "$solver"): $(baseline_solver "$log" | sed 's/; BLAS: .*//')")
    blas_line=$(baseline_solver "$log" | sed -nE 's/.*; BLAS: (.*)$/\1/p')
    [ -n "$blas_line" ] && blas_config=$blas_line
    base_row[$solver]="$shape|$shown|$(baseline_name "$solver")|–|$setup|–|$step|$(baseline_set_times "$log" | median_of) + $(baseline_step_field "$log" 4 | median_of)|$(peak_megabytes "$WORK_DIR/$tag.time")|$(baseline_field "$log" 'Final mean radius:')"
    if [ "$(smaller_of "$best_step" "$step")" = "$step" ]; then
      best_step=$step
      best_setup=$setup
    fi
    smooth=$(baseline_field "$log" 'Sphere radius, smooth flow:')
  done
  for solver in $BASELINES; do
    row=${base_row[$solver]:-}
    [ -n "$row" ] || continue
    if [[ "$row" == "|"* ]]; then table+=("$row"); continue; fi
    IFS='|' read -r -a cells <<<"$row"
    table+=("$(markdown_row "${cells[@]}" "$(ratio_of "${base_step[$solver]}" "$best_step")" \
      "$(ratio_of "${base_setup[$solver]}" "$best_setup")")")
  done
  if [ "$shape" = sphere ] && [ -n "${smooth:-}" ]; then
    table+=("$(markdown_row "$shape" "$shown" "smooth flow" – – – – – – "$smooth" – –)")
  fi
  unset base_step base_setup base_row

  for config in $CONFIGS; do
    for depth in $DEPTHS; do
      program="mcflow $config"
      needed=$(estimated_megabytes "$config" "$depth" "$count")
      if [ "$needed" -gt "$MEMORY_LIMIT_MB" ]; then
        table+=("$(markdown_row "$shape" "$shown" "$program" "$depth" "skipped: needs about $needed MB, limit $MEMORY_LIMIT_MB MB" – – – – – – –)")
        continue
      fi
      tag="mcflow_${shape}_${count}_d${depth}_$config"
      extra=()
      [ "$config" = dual ] && extra=(--dual)
      status=0
      timed_run "$tag" "$WAIT_POLICY" "$MCFLOW" --in "$mesh" --out "$WORK_DIR/$tag" "$STEPS" "$STEPS" --depth "$depth" \
        --stepSize "$STEP_SIZE" --threads "$THREADS" --verbose "${extra[@]}" || status=$?
      log="$WORK_DIR/$tag.out"
      step=$(mcflow_step_times "$log" | median_of)
      if [ "$status" -ne 0 ] || [ "$step" = "-" ]; then
        table+=("$(markdown_row "$shape" "$shown" "$program" "$depth" "$(failure_text "$status" "$log")" – – – – – – –)")
        rm -f "$WORK_DIR/$tag".*.ply
        continue
      fi
      setup=$(setup_seconds "$(wall_seconds "$WORK_DIR/$tag.time")" "$(mcflow_step_times "$log" | sum_of)")
      radius=$(radius_of_output "$WORK_DIR/$tag.$STEPS.ply" "$mesh")
      rm -f "$WORK_DIR/$tag".*.ply
      table+=("$(markdown_row "$shape" "$shown" "$program" "$depth" "$setup" "$(tree_seconds "$log")" "$step" \
        "$(mcflow_step_field "$log" 2 | median_of) + $(mcflow_step_field "$log" 3 | median_of)" \
        "$(peak_megabytes "$WORK_DIR/$tag.time")" "$radius" "$(ratio_of "$step" "$best_step")" \
        "$(ratio_of "$setup" "$best_setup")")")
    done
  done
  [[ " $SCALING_MESH " == *" $meshChoice "* ]] || rm -f "$mesh"
done

# ---- thread scaling -----------------------------------------------------------------------------

scaling=()
if [ -n "$SCALING_CONFIGS" ]; then
  read -r mesh count < <(mesh_of "$SCALING_MESH")
  scaling+=("$(markdown_row program OMP_WAIT_POLICY threads "set-up (s)" "step (s)" "set + solve (s)" "step speed-up" \
    "set-up speed-up" "peak MB")")
  scaling+=("$(markdown_row --- --- --- --- --- --- --- --- ---)")
  for config in $SCALING_CONFIGS; do
    needed=$(estimated_megabytes "$config" "$SCALING_DEPTH" "$count")
    if [ "$needed" -gt "$MEMORY_LIMIT_MB" ]; then
      scaling+=("$(markdown_row "mcflow $config" – – "skipped: needs about $needed MB, limit $MEMORY_LIMIT_MB MB" – – – – –)")
      continue
    fi
    extra=()
    [ "$config" = dual ] && extra=(--dual)
    for policy in $SCALING_POLICIES; do
      one_step="-"
      one_setup="-"
      for threads in $SCALING_THREADS; do
        tag="scaling_${config}_${policy}_t$threads"
        status=0
        timed_run "$tag" "$policy" "$MCFLOW" --in "$mesh" --out "$WORK_DIR/$tag" "$SCALING_STEPS" "$SCALING_STEPS" \
          --depth "$SCALING_DEPTH" --stepSize "$STEP_SIZE" --threads "$threads" --verbose "${extra[@]}" || status=$?
        rm -f "$WORK_DIR/$tag".*.ply
        log="$WORK_DIR/$tag.out"
        step=$(mcflow_step_times "$log" | median_of)
        if [ "$status" -ne 0 ] || [ "$step" = "-" ]; then
          scaling+=("$(markdown_row "mcflow $config" "$policy" "$threads" "$(failure_text "$status" "$log")" – – – – –)")
          continue
        fi
        setup=$(setup_seconds "$(wall_seconds "$WORK_DIR/$tag.time")" "$(mcflow_step_times "$log" | sum_of)")
        if [ "$one_step" = "-" ]; then
          one_step=$step
          one_setup=$setup
        fi
        scaling+=("$(markdown_row "mcflow $config" "$policy" "$threads" "$setup" "$step" \
          "$(mcflow_step_field "$log" 2 | median_of) + $(mcflow_step_field "$log" 3 | median_of)" \
          "$(ratio_of "$one_step" "$step")" "$(ratio_of "$one_setup" "$setup")" "$(peak_megabytes "$WORK_DIR/$tag.time")")")
      done
    done
  done
  rm -f "$mesh"
fi

# ---- tables -------------------------------------------------------------------------------------

minutes=$(awk -v s="$started" -v e="$(date +%s)" 'BEGIN { printf "%.1f", (e - s) / 60 }')
echo
echo "Machine: $(nproc) processors ($(sed -nE 's/^model name\s*: (.*)$/\1/p' /proc/cpuinfo | head -n 1)," \
  "$(awk '/^MemTotal:/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo) GB), load average $load_at_start at start," \
  "$(cut -d' ' -f1-3 /proc/loadavg) at end; $minutes minutes"
echo "mcflow threads $THREADS, OpenBLAS threads $BLAS_THREADS; OMP_WAIT_POLICY=$WAIT_POLICY; τ = $STEP_SIZE (mesh fitted into the" \
  "unit cube); $STEPS steps measured (mcflow runs one more); memory limit $MEMORY_LIMIT_MB MB; logs in $WORK_DIR"
[ -n "${blas_config:-}" ] && echo "BLAS: $blas_config"
echo
for row in "${table[@]}"; do echo "$row"; done
echo
for line in "${solver_lines[@]}"; do echo "- $line"; done
if [ ${#scaling[@]} -ne 0 ]; then
  echo
  echo "Thread scaling: ${SCALING_MESH%%:*}, $(with_thousands "$count") triangles, depth $SCALING_DEPTH," \
    "$SCALING_STEPS steps measured; speed-ups over the first thread count of the same policy"
  echo
  for row in "${scaling[@]}"; do echo "$row"; done
fi
