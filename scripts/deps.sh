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
