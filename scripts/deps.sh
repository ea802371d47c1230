#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Only Debian packages are fetched. Sourced or run; uses sudo when not root.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config qt6-base-dev libudev-dev
  # tests (qt6-base-private-dev: a close request queued as the window system does)
  libgtest-dev libbenchmark-dev qt6-base-private-dev
  # reference tools for the HEX loader's fixtures and comparisons
  gcc-avr avr-libc binutils-avr srecord python3-intelhex
  # fuzzing
  clang libclang-rt-14-dev
  # the virtual-machine suite over the kernel's USB and HID stack
  qemu-system-x86 busybox-static cpio kmod
  # the window under a real X server, and the package
  xvfb xdotool x11-apps imagemagick desktop-file-utils appstream lintian librsvg2-bin
  openbox xclip x11-utils libx11-dev dpkg-dev file man-db mmdebstrap
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
