#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests, the viewer and the
# Python package need (pip, venv, setuptools and wheel build and install it
# offline: pip install --no-build-isolation .; dpkg-dev: dpkg-shlibdeps, with
# which the Debian package's test declares its dependencies); with the
# argument "pictures" also what tools/make_readme_pictures.sh needs.
set -euo pipefail
packages=(
  cmake g++ make pkg-config dpkg-dev
  libgtest-dev googletest
  libabsl-dev
  freeglut3-dev libx11-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dev libgl1-mesa-dri
  xvfb xauth x11-utils x11-apps xdotool imagemagick
  pybind11-dev python3-dev python3-numpy python3-pytest
  python3-pip python3-venv python3-setuptools python3-wheel
  libtinyobjloader-dev libcgal-dev
  libopenmpi-dev openmpi-bin
)
if [ "${1:-}" = pictures ]; then
  packages+=(python3-matplotlib fonts-dejavu-core)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
