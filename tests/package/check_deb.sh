#!/usr/bin/env bash
# Builds the Debian package and checks it: its file list, its dependencies, lintian (no error),
# and the programs and manual page as unpacked from it.
#   check_deb.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
failed=0
fail() { echo "FAIL: $*"; failed=1; }

deb=$(VOCAST_PACKAGE_BUILD="$work/build" "$source_dir/scripts/package.sh" "$work") ||
  { echo "FAIL: scripts/package.sh: $deb"; exit 1; }
[[ $(basename "$deb") =~ ^vocast_[0-9][0-9.]*_[a-z0-9]+\.deb$ ]] || fail "package name $deb"
# A package of another architecture (VOCAST_PACKAGE_ARCH, a cross build's) runs its programs here
# under qemu-user with that architecture's multiarch libraries.
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$arch" = "${VOCAST_PACKAGE_ARCH:-$(dpkg --print-architecture)}" ] || fail "package of $arch"
run=
case $arch in
  "$(dpkg --print-architecture)") ;;
  arm64) run="qemu-aarch64 -L / " ;;
  armhf) run="qemu-arm -L / " ;;
  *) fail "no way to run a program of $arch here" ;;
esac

listing=$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's#^\./#/#')
expect=(/usr/bin/vocast /usr/bin/vocast-watch
        /usr/share/man/man1/vocast.1.gz /usr/share/man/man1/vocast-watch.1.gz
        /usr/share/man/man5/vocast.ini.5.gz
        /usr/share/doc/vocast/copyright /usr/share/doc/vocast/changelog.gz
        /usr/share/doc/vocast/README.md /usr/share/doc/vocast/docs/sysop.md
        /usr/share/doc/vocast/docs/boards.md
        /usr/share/vocast/examples/demo/PLAYERS.DAT /usr/share/vocast/examples/demo/LINKTO.BBS
        /usr/share/vocast/examples/demo/screens/alku.cns)
for screen in "$source_dir"/screens/*.cns; do
  expect+=("/usr/share/vocast/screens/$(basename "$screen")")
done
for example in "$source_dir"/examples/*/*; do
  expect+=("/usr/share/vocast/examples/${example#"$source_dir"/examples/}")
done
for path in "${expect[@]}"; do
  grep -qxF "$path" <<<"$listing" || fail "the package holds no $path"
done
# Nothing outside /usr, nothing of the build.
outside=$(grep -vE '^/$|^/usr(/|$)' <<<"$listing")
[ -z "$outside" ] || fail "files outside /usr: $(head -n 3 <<<"$outside")"

depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libc6' <<<"$depends" || fail "Depends lacks libc6: $depends"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 3 ] || fail "no long description"
# (Read whole before grep -q looks: under pipefail a writer cut off by grep's early exit would
# fail the line.)
description=$(dpkg-deb -f "$deb" Description)
grep -q 'ENiGMA½' <<<"$description" || fail "the description does not name ENiGMA½: $description"

lintian_out=$(lintian --fail-on error "$deb" 2>&1)
status=$?
grep '^E:' <<<"$lintian_out" && fail "lintian reports errors"
[ "$status" -eq 0 ] || fail "lintian exited $status: $lintian_out"

# Unpacked: the door prints its usage on a terminal, the page renders, the screens are there.
root="$work/root"
dpkg-deb -x "$deb" "$root"
# The door loads the C library alone: its C++ runtime is linked in and it needs no maths library
# (but on armhf, whose floating-point unit has no instruction to round to a whole number, where
# floor and ceil are the maths library's).
libm=
[ "$arch" = armhf ] && libm='\|libm\.so\.6'
needed=$(readelf -d "$root/usr/bin/vocast" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' |
  grep -vx "libc\\.so\\.6$libm" | grep -v '^ld-linux')
[ -z "$needed" ] || fail "the packaged door loads more than libc: $needed"
usage=$(cd "$work" && script -qec "$run$root/usr/bin/vocast" /dev/null </dev/null 2>&1)
grep -q 'pass a node number' <<<"$usage" || fail "the packaged door shows no usage: $usage"
watch_help=$($run"$root/usr/bin/vocast-watch" --help)
grep -q 'vocast-watch' <<<"$watch_help" || fail "vocast-watch --help"
version=$($run"$root/usr/bin/vocast" --version)
grep -qx "vocast [0-9][0-9.]*" <<<"$version" || fail "vocast --version: $version"
# Every file of the package that a page or the installed README and guides name is in it.
for doc in vocast.1 vocast-watch.1 vocast.ini.5; do
  section=${doc##*.}
  gzip -dc "$root/usr/share/man/man$section/$doc.gz"
done >"$work/pages.txt"
cat "$root/usr/share/doc/vocast/README.md" "$root"/usr/share/doc/vocast/docs/*.md >>"$work/pages.txt"
for path in $(grep -oE '/usr/share/(doc/)?vocast/[A-Za-z0-9_./-]*[A-Za-z0-9_]' "$work/pages.txt" |
              sort -u); do
  [ -e "$root$path" ] || fail "the documents name $path, which the package does not hold"
done
page=$(MANPATH="$root/usr/share/man" LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 vocast 2>&1)
grep -q '^NAME' <<<"$page" || fail "man vocast shows no page: $page"
grep -q '/usr/share/vocast/screens' <<<"$page" || fail "the page does not name the screens' folder"

# Installed by apt as a sysop installs it, into a throwaway copy of this system (an overlay of /
# in a mount namespace of its own, so nothing here changes): the usage, the pages and the screens
# where the docs say, from the installed paths; purged again, it leaves no file behind. Prints
# /usr/bin/vocast and nothing else when all is well.
apt_install_check() {  # work deb
  local system=$1/overlay/system
  mkdir -p "$1/overlay" && mount -t tmpfs tmpfs "$1/overlay" &&
    mkdir "$1/overlay/upper" "$1/overlay/work" "$system" &&
    mount -t overlay overlay -o "lowerdir=/,upperdir=$1/overlay/upper,workdir=$1/overlay/work" \
      "$system" || return 1
  for fs in proc dev sys; do mount --rbind "/$fs" "$system/$fs" || return 1; done
  cp "$2" "$system/tmp/vocast.deb"
  cat >"$system/tmp/installed.sh" <<'EOF'
apt-get install -y /tmp/vocast.deb >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
command -v vocast
cd /tmp
script -qec vocast /dev/null </dev/null 2>&1 | grep -q 'pass a node number' ||
  echo "vocast shows no usage"
for page in vocast vocast-watch "5 vocast.ini"; do
  # shellcheck disable=SC2086
  LC_ALL=C.UTF-8 MANWIDTH=80 man $page 2>&1 | grep -q '^NAME' || echo "man $page shows no page"
done
[ -r /usr/share/vocast/screens/alku.cns ] || echo "no screens in /usr/share/vocast/screens"
dpkg -L vocast >/tmp/files
apt-get purge -y vocast >/dev/null 2>&1 || echo "apt-get purge vocast failed"
while read -r file; do
  [ -d "$file" ] || [ ! -e "$file" ] || echo "left after purge: $file"
done </tmp/files
EOF
  chroot "$system" sh /tmp/installed.sh
}
installed="apt install not tried (needs root and a mount namespace)"
[ -n "$run" ] && installed="apt install not tried (a package of $arch)"
if [ -z "$run" ] && [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
  apt_out=$(unshare --mount --propagation private \
    bash -c "$(declare -f apt_install_check); apt_install_check \"\$@\"" check "$work" "$deb" 2>&1)
  if [ "$apt_out" = /usr/bin/vocast ]; then
    installed="apt install and purge clean"
  else
    fail "apt install of $(basename "$deb"): $apt_out"
  fi
fi

[ "$failed" -eq 0 ] &&
  echo "package $(basename "$deb"): $(wc -l <<<"$listing") entries, lintian clean; $installed"
exit "$failed"
