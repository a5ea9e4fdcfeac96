#!/usr/bin/env bash
# Installs exactly the Debian packages the build and the tests need.
# Idempotent: installs nothing when everything is present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # dependencies of the system itself
  libtinyxml-dev libminizip-dev zlib1g-dev
  # the patterns of renderer descriptions (linear-time, memory-bounded)
  libre2-dev
  # MD5 digests for store names
  libssl-dev
  # the host stand-in's window and the UI layer
  qt6-base-dev
  # the host stand-in's project descriptions
  nlohmann-json3-dev
  # the host stand-in's image and movie files (ffprobe checks movies in tests)
  libpng-dev libtiff-dev libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  # the movie writer's PNG frames are deflated by libdeflate
  libdeflate-dev
  # the fuzz targets of the readers of outside input (clang's libFuzzer and
  # sanitizer runtimes)
  clang libclang-rt-14-dev
  # programs whose output the support tool collects (top, sysctl, ip), and
  # an independent zip checker for its tests
  procps iproute2 unzip
  # ACL entries for the tests of who may write a file (setfacl)
  acl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
