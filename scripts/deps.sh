#!/usr/bin/env bash
# Makes sure the Debian packages a step needs are installed: installs them when run as root,
# otherwise prints the exact apt-get line and stops.
# Usage: source scripts/deps.sh; need_packages pkg...
need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq || return 1
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null || return 1
  else
    echo "These Debian packages are missing. Install them with:"
    echo "  sudo apt-get install ${missing[*]}"
    exit 1
  fi
}

# What building the door needs.
BUILD_PACKAGES=(cmake ninja-build g++ make pkg-config)
# What the tests, benchmarks and fuzz targets need besides.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev faketime libfaketime
               clang-14 libclang-rt-14-dev clang-format python3 procps socat man-db groff-base strace)
# What making and checking the Debian package needs besides (the test command builds it).
PACKAGE_PACKAGES=(dpkg-dev fakeroot file lintian)
# What the cluster test (scripts/cluster-test.sh) needs: a GlusterFS server and its FUSE client,
# and the tools for network namespaces.
CLUSTER_PACKAGES=(glusterfs-server glusterfs-client iproute2)
TEST_PACKAGES+=("${CLUSTER_PACKAGES[@]}")

# What building for another architecture needs (scripts/package.sh --arch, the cross stages of
# scripts/test.sh): Debian's cross compiler and that architecture's C and C++ libraries from
# Debian's multiarch packages (the package's dependencies are worked out from them, and qemu-user
# runs the tests with them).
cross_triplet() {  # arch
  case $1 in
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    *) echo "no cross compiler known for $1" >&2; return 1 ;;
  esac
}
cross_packages() {  # arch
  local triplet
  triplet=$(cross_triplet "$1") || return 1
  echo "g++-$triplet libc6:$1 libstdc++6:$1"
}
# What the tests need besides for that architecture, and qemu-user to run them.
cross_test_packages() {  # arch
  echo "qemu-user libgtest-dev:$1 libgmock-dev:$1 libvterm-dev:$1"
}
# Lets dpkg install packages of another architecture (multiarch), when run as root.
need_architecture() {  # arch
  [ "$1" = "$(dpkg --print-architecture)" ] && return 0
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  if [ "$(id -u)" -eq 0 ]; then
    dpkg --add-architecture "$1" || return 1
    apt-get update -qq || return 1
  else
    echo "dpkg does not take $1 packages. Add the architecture with:"
    echo "  sudo dpkg --add-architecture $1 && sudo apt-get update"
    exit 1
  fi
}
