#!/usr/bin/env bash
# Makes the Debian package vocast_<version>_<arch>.deb in the top folder: a build of its own with
# the installed paths under /usr and Debian's hardening flags, the same install rules as
# `cmake --install`, and the library dependencies worked out by dpkg-shlibdeps.
# For arm64 and armhf (a Raspberry Pi's 64-bit and 32-bit systems) it builds with Debian's cross
# compiler and the toolchain file cmake/toolchain-<arch>.cmake, and works the dependencies out from
# that architecture's libraries of Debian's multiarch packages.
# Installs what is missing when run as root (see scripts/deps.sh).
#   scripts/package.sh [OUTPUT_FOLDER]                  this machine's architecture
#   scripts/package.sh --arch armhf [OUTPUT_FOLDER]     another (repeatable; --arch all: amd64,
#                                                       arm64 and armhf)
# Prints the path of each package made. VOCAST_PACKAGE_ARCH names the architecture when no --arch
# is given; VOCAST_PACKAGE_BUILD the build folder of a single architecture.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arches=()
output=
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arches+=("$2"); shift 2 ;;
    --arch=*) arches+=("${1#--arch=}"); shift ;;
    *) output=$1; shift ;;
  esac
done
out=$(mkdir -p "${output:-$root}" && cd "${output:-$root}" && pwd)
source "$root/scripts/deps.sh"
need_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
native=$(dpkg --print-architecture)
[ ${#arches[@]} -eq 0 ] && arches=("${VOCAST_PACKAGE_ARCH:-$native}")
[ "${arches[*]}" = all ] && arches=(amd64 arm64 armhf)

for arch in "${arches[@]}"; do
  cross=()
  build=$root/build-deb
  [ "$arch" = "$native" ] || build+=-$arch
  if [ -n "${VOCAST_PACKAGE_BUILD:-}" ]; then
    build=$VOCAST_PACKAGE_BUILD
    [ ${#arches[@]} -eq 1 ] || build+=-$arch
  fi
  if [ "$arch" != "$native" ]; then
    toolchain="$root/cmake/toolchain-$arch.cmake"
    [ -f "$toolchain" ] || { echo "no toolchain file for $arch: $toolchain" >&2; exit 1; }
    need_architecture "$arch"
    # shellcheck disable=SC2046
    need_packages $(cross_packages "$arch")
    cross=(--toolchain "$toolchain")
  fi
  mkdir -p "$build"
  (
    # Debian's flags for that architecture; dpkg-shlibdeps (through CPack) reads it too.
    export DEB_HOST_ARCH=$arch
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    cmake -S "$root" -B "$build" -G Ninja "${cross[@]}" -DCMAKE_BUILD_TYPE=None \
      -DCMAKE_INSTALL_PREFIX=/usr -DVOCAST_TESTS=OFF -DVOCAST_BENCH=OFF -DVOCAST_SANITIZE=OFF \
      -DVOCAST_FUZZ=OFF >"$build/package-configure.log" 2>&1 ||
      { tail -n 40 "$build/package-configure.log" >&2; exit 1; }
    cmake --build "$build" -j "${VOCAST_JOBS:-$(nproc)}" >"$build/package-build.log" 2>&1 ||
      { tail -n 40 "$build/package-build.log" >&2; exit 1; }
    rm -f "$build"/package/vocast_*.deb
    (cd "$build" && cpack -B "$build/package") >"$build/cpack.log" 2>&1 ||
      { cat "$build/cpack.log" >&2; exit 1; }
  )
  deb=$(ls "$build"/package/vocast_*_"$arch".deb)
  cp "$deb" "$out/"
  echo "$out/$(basename "$deb")"
done
