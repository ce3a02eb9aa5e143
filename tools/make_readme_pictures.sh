#!/usr/bin/env bash
# Remakes the README's pictures from an existing build (it builds nothing):
#   docs/demo_flow.png        the demo mesh before and after the flow, as the
#                             program's own window shows it
#   docs/demo_statistics.png  area, volume and roundness over flow time, from
#                             the --stats files of two batches
# The window runs on a private Xvfb display, so no screen is needed or touched.
# Both pictures come from fixed step counts: the "after" frame is taken once
# the window has run exactly that many steps (F12 and the count on standard
# input), and the statistics come from batches without a window.
#
# Usage: tools/make_readme_pictures.sh [build folder, default build/release]
# Environment: PICTURE_STEPS (default 40), STATISTICS_STEPS (default 100),
# DOCS (the output folder, default docs), PYTHON (a Python with matplotlib).
# The defaults lie in the repository; folders given are taken from where the
# script is called.
# Needs xvfb, xdotool, imagemagick, fontconfig and python3-matplotlib
# (`tools/install_deps.sh pictures` installs them).
set -euo pipefail

absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac }
repository=$(cd "$(dirname "$0")/.." && pwd)
build=$(absolute "${1:-$repository/build/release}")
docs=$(absolute "${DOCS:-$repository/docs}")
picture_steps=${PICTURE_STEPS:-40}
statistics_steps=${STATISTICS_STEPS:-100}
cd "$repository"
# The quick start's flow: the demo mesh at depth 7 with a step of 5e-4.
resolution=64
step_size=0.0005
flow_options=(--depth 7 --stepSize "$step_size")
# Stored pictures stay small: a few hundred kB at most.
largest_picture_bytes=300000

mcflow=$build/app/mcflow
meshgen=$build/tools/meshgen

fail() {
    echo "make_readme_pictures: $*" >&2
    exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    local tries=$((seconds * 10))
    for ((i = 0; i < tries; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}

check_settings() {
    [[ "$picture_steps" =~ ^[1-9][0-9]*$ ]] || fail "PICTURE_STEPS must be a positive whole number, not \"$picture_steps\""
    [[ "$statistics_steps" =~ ^[1-9][0-9]*$ ]] ||
        fail "STATISTICS_STEPS must be a positive whole number, not \"$statistics_steps\""
}

check_tools() {
    [ -x "$mcflow" ] || fail "no program at $mcflow: build it first (cmake --build $build --target mcflow meshgen)"
    [ -x "$meshgen" ] || fail "no mesh generator at $meshgen: build it first (cmake --build $build --target meshgen)"
    local tool
    for tool in Xvfb xdotool import convert montage fc-match; do
        command -v "$tool" > /dev/null || fail "$tool is missing: run tools/install_deps.sh pictures"
    done
    # Debian's matplotlib belongs to the system's Python, which need not be
    # the first python3 on the path.
    python=
    local candidate
    for candidate in ${PYTHON:-} python3 /usr/bin/python3; do
        if "$candidate" -c 'import matplotlib' 2> /dev/null; then
            python=$candidate
            break
        fi
    done
    [ -n "$python" ] || fail "no Python with matplotlib (python3-matplotlib): run tools/install_deps.sh pictures"
    label_font=$(fc-match -f '%{file}' 'DejaVu Sans' 2> /dev/null || true)
    [ -f "$label_font" ] || fail "no DejaVu Sans font for the labels: run tools/install_deps.sh pictures"
}

work=
xvfb_pid=
program_pid=
cleanup() {
    [ -z "$program_pid" ] || kill "$program_pid" 2> /dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2> /dev/null || true
    [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT

make_demo_mesh() {
    "$meshgen" demo --out "$work/demo.ply" --resolution "$resolution" > "$work/meshgen.log" 2>&1 ||
        fail "meshgen could not make the demo mesh: $(cat "$work/meshgen.log")"
}

# An Xvfb on a display number it picks itself (-displayfd), so that it never
# takes one that is in use; -noreset, or it would refuse connections while it
# resets after each of xdotool's.
start_display() {
    Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset 9> "$work/display" > "$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    wait_for 20 grep -q '^[0-9]' "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=:$(head -n 1 "$work/display")
    export DISPLAY
}

program_alive() { kill -0 "$program_pid" 2> /dev/null; }

# The program's window on the private display (the only one there).
find_window() {
    window=
    local found
    for ((i = 0; i < 600; i++)); do
        program_alive || fail "the program ended before its window opened: $(cat "$work/window.err")"
        found=$(xdotool search --onlyvisible --name 'Mean-Curvature Flow|fps' 2> /dev/null | head -n 1 || true)
        if [ -n "$found" ]; then
            window=$found
            return 0
        fi
        sleep 0.1
    done
    fail "the program's window did not appear within 60 s"
}

# Grabs the window into $1; fails when the frame is one flat colour (nothing
# drawn yet, or a black frame).
grab_window() {
    local picture=$1
    for ((i = 0; i < 100; i++)); do
        if import -window "$window" "$picture" 2> /dev/null; then
            local spread
            spread=$(convert "$picture" -format '%[fx:standard_deviation]' info:)
            awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' && return 0
        fi
        sleep 0.1
    done
    fail "the window shows no mesh (a flat frame) in $picture"
}

statistics_rows() { echo $(($(wc -l < "$1") - 1)); }
rows_reached() { [ "$(statistics_rows "$1")" -ge "$2" ]; }

# Opens the demo mesh in the window (paused), grabs it, runs exactly
# $picture_steps steps and grabs it again: one camera, so the shrinking shows.
render_before_and_after() {
    mkfifo "$work/console" || fail "could not make the console pipe in $work"
    # Held open for writing all the run long: without a writer the program's
    # console would read end-of-file at the first prompt.
    exec {console}<> "$work/console"
    OMP_WAIT_POLICY=passive "$mcflow" --in "$work/demo.ply" "${flow_options[@]}" --stats "$work/window.csv" \
        < "$work/console" > "$work/window.out" 2> "$work/window.err" &
    program_pid=$!
    find_window
    # Without a window manager the window sits just off the screen's corner,
    # and a grab would lose its first row and column.
    xdotool windowmove "$window" 20 20 || fail "xdotool could not move the window"
    sleep 1
    grab_window "$work/before.png"

    xdotool key --window "$window" F12 2> /dev/null || fail "xdotool could not send F12"
    wait_for 20 grep -q 'Steps: ' "$work/window.out" || fail "the program did not ask for a step count after F12"
    echo "$picture_steps" >&"$console"
    wait_for 600 rows_reached "$work/window.csv" "$picture_steps" ||
        fail "the window ran $(statistics_rows "$work/window.csv") of $picture_steps steps: $(cat "$work/window.err")"
    # The frame of the last step is drawn right after it; the count must then hold.
    sleep 1
    [ "$(statistics_rows "$work/window.csv")" -eq "$picture_steps" ] ||
        fail "the window ran $(statistics_rows "$work/window.csv") steps instead of $picture_steps"
    grab_window "$work/after.png"

    xdotool key --window "$window" Escape 2> /dev/null || fail "xdotool could not send Esc"
    wait "$program_pid" || fail "the program ended with status $? after Esc: $(cat "$work/window.err")"
    program_pid=
    exec {console}>&-
}

# Both frames cropped to the same box (the "before" mesh with a margin), so
# that they keep one scale, labelled and put side by side.
compose_flow_picture() {
    local box width height x y margin=24
    box=$(convert "$work/before.png" -fuzz 3% -trim -format '%w %h %X %Y' info:) ||
        fail "could not find the mesh's box in the first frame"
    read -r width height x y <<< "${box//+/}"
    x=$((x - margin < 0 ? 0 : x - margin))
    y=$((y - margin < 0 ? 0 : y - margin))
    local crop=$((width + 2 * margin))x$((height + 2 * margin))+$x+$y
    local frame
    for frame in before after; do
        convert "$work/$frame.png" -crop "$crop" +repage "$work/${frame}_cropped.png" ||
            fail "could not crop the $frame frame to $crop"
    done
    montage -font "$label_font" -pointsize 22 -background white \
        -label 'before' "$work/before_cropped.png" \
        -label "after $picture_steps steps" "$work/after_cropped.png" \
        -tile 2x1 -geometry +6+6 "$work/flow.png" || fail "montage could not put the frames side by side"
    convert "$work/flow.png" -resize '900x>' -colors 256 -define png:compression-level=9 -strip \
        "$docs/demo_flow.png" || fail "could not write $docs/demo_flow.png"
}

# A batch without a window (DISPLAY unset) that writes the statistics to $1.
run_statistics_batch() {
    local csv=$1
    shift
    env -u DISPLAY OMP_WAIT_POLICY=passive "$mcflow" --in "$work/demo.ply" "${flow_options[@]}" "$@" \
        --stats "$csv" --out "$work/batch" "$statistics_steps" "$statistics_steps" > "$work/batch.log" 2>&1 ||
        fail "the batch $* ended with status $?: $(tail -n 5 "$work/batch.log")"
    [ "$(statistics_rows "$csv")" -gt 0 ] || fail "the batch $* wrote no statistics"
}

make_statistics_picture() {
    run_statistics_batch "$work/plain.csv"
    run_statistics_batch "$work/conformal.csv" --conformal --rescale area
    "$python" tools/plot_statistics.py --out "$work/statistics.png" \
        --title "demo mesh ($((20 * resolution * resolution)) triangles), ${flow_options[*]}" \
        --mark "$(awk -v n="$picture_steps" -v t="$step_size" 'BEGIN { print n * t }')=after $picture_steps steps" \
        "mean-curvature flow=$work/plain.csv" \
        "conformal flow, --rescale area=$work/conformal.csv" || fail "plotting the statistics failed"
    convert "$work/statistics.png" -colors 256 -define png:compression-level=9 -strip \
        "$docs/demo_statistics.png" || fail "could not write $docs/demo_statistics.png"
}

check_size() {
    local bytes
    bytes=$(stat -c %s "$1")
    [ "$bytes" -le "$largest_picture_bytes" ] || fail "$1 takes $bytes bytes, more than $largest_picture_bytes"
    echo "$1: $(identify -format '%wx%h' "$1"), $bytes bytes"
}

check_settings
check_tools
mkdir -p "$docs" || fail "could not make the folder $docs"
work=$(mktemp -d "${TMPDIR:-/tmp}/readme_pictures.XXXXXX") || fail "could not make a scratch folder"
make_demo_mesh
start_display
render_before_and_after
compose_flow_picture
make_statistics_picture
check_size "$docs/demo_flow.png"
check_size "$docs/demo_statistics.png"
