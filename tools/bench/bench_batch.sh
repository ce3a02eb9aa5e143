#!/usr/bin/env bash
# Batch figures of mcflow without a display, beside the mesh-based sparse
# Cholesky flow (baseline_cholesky_flow) on the same meshes with the same step
# size: generated demo meshes of about 100 k and 1 M triangles, depths 7 and 8,
# primal and dual configurations.
#
#   setup(s)   mcflow: wall time of a run that stops at its first frame
#              (reading, fitting, octree, solver, tracking data, evaluation
#              matrix); baseline: reading plus pattern and ordering
#   step(s)    median of the per-step totals the program prints
#   steps/s    1 / step
#   peak MB    maximum resident set of the stepping run (/usr/bin/time -v)
#   ratio      baseline step time / mcflow step time
#
# Usage: tools/bench/bench_batch.sh
# Environment [default]: BUILD_DIR [build/release]  STEPS [5]  STEP_SIZE [0.0001]
#   DEPTHS ["7 8"]  TRIANGLES ["100000 1000000"]  THREADS [processor count]  JOBS [4]
#   WORK_DIR [new folder under /tmp, kept with every log]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build/release}
STEPS=${STEPS:-5}
STEP_SIZE=${STEP_SIZE:-0.0001}
DEPTHS=${DEPTHS:-"7 8"}
TRIANGLES=${TRIANGLES:-"100000 1000000"}
THREADS=${THREADS:-$(nproc)}
JOBS=${JOBS:-4}
WORK_DIR=${WORK_DIR:-$(mktemp -d /tmp/bench_batch.XXXXXX)}
mkdir -p "$WORK_DIR"
# Idle OpenMP workers that spin slow every step down badly on a busy machine.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}

# Eigen is a dependency of this benchmark only.
if ! dpkg-query -W -f='${Status}' libeigen3-dev 2>/dev/null | grep -q "install ok installed"; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends libeigen3-dev
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >"$WORK_DIR/cmake.log"
cmake --build "$BUILD_DIR" -j"$JOBS" --target mcflow meshgen baseline_cholesky_flow >"$WORK_DIR/build.log" 2>&1 ||
  { tail -n 30 "$WORK_DIR/build.log" >&2; exit 1; }
MCFLOW=$BUILD_DIR/app/mcflow
MESHGEN=$BUILD_DIR/tools/meshgen
BASELINE=$BUILD_DIR/tools/baseline_cholesky_flow

# Figures from the logs.
step_times() { tr '\r' '\n' <"$1" | sed -nE 's/^ *[0-9]+\] (set \/ solve|assemble \/ factor \/ solve) \(sec\): ([0-9.]+) = .*/\2/p'; }
median_of() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) printf "%.4f\n", v[(NR + 1) / 2];
    else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
wall_seconds() {
  sed -nE 's/^\s*Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (.*)$/\1/p' "$1" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f\n", s }'
}
peak_megabytes() { sed -nE 's/^\s*Maximum resident set size \(kbytes\): ([0-9]+)$/\1/p' "$1" | awk '{ printf "%.0f\n", $1 / 1024 }'; }
per_second() { awk -v s="$1" 'BEGIN { if (s == "-" || s + 0 <= 0) print "-"; else printf "%.2f\n", 1 / s }'; }
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 <= 0) print "-"; else printf "%.1f\n", a / b }'; }

format='%-9s %-9s %5s %9s %9s %8s %8s %8s\n'
rows=()
row() { rows+=("$(printf "$format" "$@")"); }

# Runs a command under /usr/bin/time with no display; 0 when it ended well.
timed() {  # tag, command...
  local tag=$1
  shift
  env -u DISPLAY /usr/bin/time -o "$WORK_DIR/$tag.time" -v "$@" >"$WORK_DIR/$tag.out" 2>"$WORK_DIR/$tag.err"
}

for triangles in $TRIANGLES; do
  mesh=$WORK_DIR/demo_$triangles.ply
  "$MESHGEN" demo --triangles "$triangles" --out "$mesh" >"$WORK_DIR/meshgen_$triangles.log"
  count=$(sed -nE 's/.* ([0-9]+) triangles$/\1/p' "$WORK_DIR/meshgen_$triangles.log")

  tag=cholesky_$count
  echo "running $tag" >&2
  baseline_step="-"
  if timed "$tag" "$BASELINE" --in "$mesh" --steps "$STEPS" --stepSize "$STEP_SIZE"; then
    baseline_step=$(step_times "$WORK_DIR/$tag.out" | median_of)
    setup=$(sed -nE 's/^(Read mesh in|Set-up \(s\)): ([0-9.]+).*/\2/p' "$WORK_DIR/$tag.out" | awk '{ s += $1 } END { printf "%.2f\n", s }')
    row "$count" cholesky - "$setup" "$baseline_step" \
      "$(per_second "$baseline_step")" "$(peak_megabytes "$WORK_DIR/$tag.time")" 1.0
  else
    row "$count" cholesky - failed - - - -
  fi

  for depth in $DEPTHS; do
    for configuration in primal dual; do
      extra=()
      [ "$configuration" = dual ] && extra=(--dual)
      tag=mcflow_${count}_d${depth}_$configuration
      echo "running $tag" >&2
      common=(--in "$mesh" --depth "$depth" --stepSize "$STEP_SIZE" --threads "$THREADS" "${extra[@]}")
      # A negative step count ends the batch at its first frame: the set-up alone.
      if ! timed "$tag.setup" "$MCFLOW" "${common[@]}" --out "$WORK_DIR/$tag" -1 1 ||
         ! timed "$tag" "$MCFLOW" "${common[@]}" --out "$WORK_DIR/$tag" "$STEPS" $((STEPS + 1)); then
        row "$count" "$configuration" "$depth" failed - - - -
        continue
      fi
      rm -f "$WORK_DIR/$tag".*.ply
      step=$(step_times "$WORK_DIR/$tag.out" | median_of)
      row "$count" "$configuration" "$depth" "$(wall_seconds "$WORK_DIR/$tag.setup.time")" "$step" \
        "$(per_second "$step")" "$(peak_megabytes "$WORK_DIR/$tag.time")" "$(ratio_of "$baseline_step" "$step")"
    done
  done
  rm -f "$mesh"
done

echo
echo "$(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg); mcflow threads $THREADS;" \
  "step size $STEP_SIZE (normalized units); $STEPS baseline steps, $((STEPS + 1)) mcflow steps;" \
  "OMP_WAIT_POLICY=$OMP_WAIT_POLICY; logs in $WORK_DIR"
printf "$format" triangles program depth "setup(s)" "step(s)" "steps/s" "peak MB" ratio
for r in "${rows[@]}"; do echo "$r"; done
