#!/usr/bin/env bash
# Makes the Debian package vocast_<version>_<arch>.deb in the top folder: a build of its own with
# the installed paths under /usr and Debian's hardening flags, the same install rules as
# `cmake --install`, and the library dependencies worked out by dpkg-shlibdeps.
# Installs what is missing when run as root (see scripts/deps.sh).
#   scripts/package.sh [OUTPUT_FOLDER]     (default: the top folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root}" && cd "${1:-$root}" && pwd)
build=${VOCAST_PACKAGE_BUILD:-"$root/build-deb"}
source "$root/scripts/deps.sh"
need_packages "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"

eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DVOCAST_TESTS=OFF -DVOCAST_BENCH=OFF -DVOCAST_SANITIZE=OFF -DVOCAST_FUZZ=OFF >/dev/null
cmake --build "$build" -j "${VOCAST_JOBS:-$(nproc)}" >"$build/package-build.log" 2>&1 ||
  { tail -n 40 "$build/package-build.log"; exit 1; }
rm -f "$build"/package/vocast_*.deb
(cd "$build" && cpack -B "$build/package") >"$build/cpack.log" 2>&1 || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/package/vocast_*.deb)
cp "$deb" "$out/"
echo "$out/$(basename "$deb")"
