#!/usr/bin/env bash
# Checks an installed mcflow tree as a downstream project meets it and builds
# the consumer project against it alone, then runs it.
# Arguments: the installation prefix (the folder holding bin, include, lib),
# the consumer's source folder, a scratch folder for the consumer's build.
# Fails, naming what did not hold, unless:
# - the programs mcflow and meshgen are installed, and the library is one
#   shared object with its version (no archive of the layers);
# - the include folder holds mcflow/ alone, so that a consumer's include path
#   gets no generic folder (base/, flow/) at its top;
# - the library exports names in mcflow:: only;
# - the consumer configures without absl's or OpenMP's CMake files, its
#   compile lines hold no -fopenmp and no include folder but <prefix>/include;
# - the consumer builds, runs, flows, and keeps its own global names apart
#   from the library's.
set -euo pipefail
prefix=$(realpath "$1")
consumer=$2
scratch=$3
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

for program in mcflow meshgen; do
  [ -x "$prefix/bin/$program" ] || fail "$prefix/bin/$program is not installed"
done
library=$(find "$prefix" -name 'libmcflow.so.*.*.*' -type f)
[ -n "$library" ] || fail "no libmcflow.so.<version> under $prefix"
[ -z "$(find "$prefix" -name '*.a')" ] || fail "static archives installed: $(find "$prefix" -name '*.a')"
entries=$(ls -A "$prefix/include")
[ "$entries" = mcflow ] || fail "$prefix/include holds more than mcflow/: $entries"

# Defined dynamic symbols without their address and type, demangled; the
# version node MCFLOW_1 is not a name of the code.
foreign=$(nm -D --defined-only "$library" | c++filt | sed -E 's/^[0-9a-f]+ [A-Za-z] //; s/@@?MCFLOW_1$//' |
          grep -v -E '^(mcflow::|typeinfo for mcflow::|typeinfo name for mcflow::|vtable for mcflow::|MCFLOW_1$)' || true)
[ -z "$foreign" ] || fail "the library exports names outside mcflow::: $(head -5 <<<"$foreign")"

cmake -S "$consumer" -B "$scratch" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_DISABLE_FIND_PACKAGE_absl=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenMP=ON \
      > "$scratch.configure.log" 2>&1 || { cat "$scratch.configure.log"; fail "the consumer does not configure"; }
commands="$scratch/compile_commands.json"
! grep -q -e '-fopenmp' "$commands" || fail "-fopenmp on the consumer's compile line: $(grep -m1 -e '-fopenmp' "$commands")"
includes=$(grep -o -E -e '(-I|-isystem )[^ "]+' "$commands" | sed -E 's/^(-I|-isystem )//' | sort -u)
for folder in $includes; do
  [ "$(realpath "$folder")" = "$prefix/include" ] || fail "the consumer's include path has $folder"
done
[ -n "$includes" ] || fail "the consumer's compile line has no include folder of the package"

cmake --build "$scratch" -j2 > "$scratch.build.log" 2>&1 || { cat "$scratch.build.log"; fail "the consumer does not build"; }
output=$("$scratch/consumer") || { echo "$output"; fail "the consumer failed"; }
echo "$output"
grep -q -E '^steps 5 vertices 258 area ' <<<"$output" || fail "the consumer's flow"
grep -q -x 'conformal records 3' <<<"$output" || fail "the consumer's conformal flow"
grep -q -x "own clock read 0 times, steps timed by the library's clock" <<<"$output" ||
  fail "the library took the consumer's own global function"
