#!/usr/bin/env bash
# Installs the build tree into a scratch prefix with `cmake --install`,
# checks the installed tree and builds and runs the consumer project against
# it alone (check_installed_tree.sh).
# Arguments: the build tree, the consumer's source folder.
set -euo pipefail
build=$1
consumer=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" > "$scratch/install.log"
bash "$(dirname "$0")/check_installed_tree.sh" "$scratch/prefix" "$consumer" "$scratch/consumer"
