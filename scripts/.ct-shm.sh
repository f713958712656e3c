#!/usr/bin/env bash
# Many board hosts on one game folder: builds a small cluster on this machine and runs the
# cluster driver (tests/cluster) on it.
#
#   scripts/cluster-test.sh CLUSTER_TESTS_BINARY [gtest arguments...]
#
# The cluster: a GlusterFS server (glusterd, two bricks per volume) and two board hosts, each a
# network namespace with its own mount namespace, joined by a bridge that lives in the server's
# network namespace (the root namespace gets no interface and no address; nothing leaves the
# machine). Two replica-2 volumes: `coherent` with the profile of docs/cluster.md, mounted with
# direct-io-mode=enable, and `defaults` with GlusterFS's own options, mounted plainly. Both hosts
# mount both at the same paths, visible only inside the hosts. The driver runs on host A; it
# starts doors and writers on host B by entering B's namespaces.
#
# Everything is taken down at the end, also on failure or interruption: every process in the
# cluster's network namespaces (found by namespace, killed by pid), then the namespaces by name
# (which takes the mounts, the veths and the bridge with them), then the work folder.
#
# Exit status: the driver's; 77 (skipped) when the cluster cannot be built here, with one line
# saying why.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
driver=$(realpath -e "${1:?usage: cluster-test.sh CLUSTER_TESTS_BINARY [gtest arguments...]}" 2>/dev/null) ||
  { echo "cluster test skipped: no driver at $1"; exit 77; }
shift

skip() {
  echo "cluster test skipped: $*"
  exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root (network and mount namespaces, FUSE mounts, glusterd)"
[ -c /dev/fuse ] || skip "no /dev/fuse on this machine"
source "$here/deps.sh"
for tool in ip unshare nsenter glusterd gluster mount.glusterfs; do
  if ! command -v "$tool" >/dev/null; then
    need_packages "${CLUSTER_PACKAGES[@]}" >/dev/null 2>&1 ||
      skip "the Debian packages ${CLUSTER_PACKAGES[*]} are missing and could not be installed"
    command -v "$tool" >/dev/null || skip "$tool is missing"
  fi
done
[ -x "$driver" ] || skip "no driver at $driver"

# Names carry this script's pid, so that a cluster left over by a run that was killed outright
# can be told apart (and is taken down first when its pid is gone).
tag="vocast-cl-$$"
net_prefix=10.254.77  # on the cluster's own bridge only
server_ip=$net_prefix.1
work=/tmp/$tag
rm -rf "$work" && mkdir -p "$work"
namespaces=()

log() { echo "cluster: $*"; }

# Every process whose network namespace is the one named `$1`.
pids_in_namespace() {
  local inode p
  inode=$(stat -L -c %i "/run/netns/$1" 2>/dev/null) || return 0
  for p in /proc/[0-9]*; do
    [ "$(stat -L -c %i "$p/ns/net" 2>/dev/null)" = "$inode" ] && echo "${p#/proc/}"
  done
}

# Takes down the cluster named by the tag `$1`.
take_down() {
  local prefix=$1 ns pid pids=() left i
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^$prefix-"); do
    for pid in $(pids_in_namespace "$ns"); do pids+=("$pid"); done
  done
  if [ ${#pids[@]} -gt 0 ]; then
    kill -CONT "${pids[@]}" 2>/dev/null
    kill -KILL "${pids[@]}" 2>/dev/null
    # SIGKILL takes effect at once; what is left is the kernel tearing down FUSE connections.
    for i in $(seq 50); do
      left=0
      for pid in "${pids[@]}"; do [ -d "/proc/$pid" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" != Z ] && left=1; done
      [ $left -eq 0 ] && break
      sleep 0.1
    done
  fi
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^$prefix-"); do
    ip netns delete "$ns" 2>/dev/null
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  take_down "$tag"
  # The bricks are plain folders in the root namespace; nothing is mounted under the work folder
  # there, so removing it touches only this run's files.
  if ! grep -q " $work" /proc/self/mountinfo; then rm -rf "$work"; fi
  rm -rf "/dev/shm/$tag"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# A cluster of an earlier run whose script is gone (killed outright, so its trap never ran).
for old in $(ip netns list 2>/dev/null | awk '{print $1}' | sed -n 's/^vocast-cl-\([0-9]*\)-.*/\1/p' |
             sort -u); do
  if [ ! -d "/proc/$old" ]; then
    log "taking down the cluster left by run $old"
    take_down "vocast-cl-$old"
    rm -rf "/tmp/vocast-cl-$old"
  fi
done

# Makes a process that holds network namespace `$2` and a mount namespace of its own, and keeps
# them alive; `$3` runs there first (the private mounts). Its pid is left in `holder`.
make_holder() {
  local name=$1 netns=$2 setup=$3 fifo="$work/$1.ready" ready _
  mkfifo "$fifo"
  exec {ready}<>"$fifo"
  ip netns exec "$netns" unshare --mount --propagation private \
    sh -c "$setup && echo ready >'$fifo' && exec sleep infinity" >"$work/$name.holder.log" 2>&1 &
  holder=$!
  disown "$holder"
  if ! read -r -t 10 -u "$ready" _; then
    exec {ready}<&-
    cat "$work/$name.holder.log" >&2
    return 1
  fi
  exec {ready}<&-
}

# Private state folders for the GlusterFS processes of one namespace.
private_state() {
  local dir=$1
  mkdir -p "$dir/lib" "$dir/log"
  echo "mount --bind '$dir/lib' /var/lib/glusterd && mount --bind '$dir/log' /var/log/glusterfs" \
       "&& mount -t tmpfs -o mode=755 tmpfs /run"
}

fail() {
  echo "cluster: $*" >&2
  for f in "$work"/server/log/*.log "$work"/server/log/bricks/*.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }
  done
  exit 1
}

SECONDS=0

# --- The network: a bridge in the server's namespace, a veth to each host ----------------------
server_ns="$tag-srv"
ip netns add "$server_ns" || fail "cannot make network namespaces"
namespaces+=("$server_ns")
ip -n "$server_ns" link set lo up
ip -n "$server_ns" link add br0 type bridge
ip -n "$server_ns" link set br0 up
ip -n "$server_ns" addr add "$server_ip/24" dev br0

declare -A host_ns host_ip host_pid
n=2
for host in a b; do
  ns="$tag-$host"
  ip netns add "$ns" || fail "cannot make the namespace of host $host"
  namespaces+=("$ns")
  ip -n "$ns" link set lo up
  # The veth is made inside the host's namespace, so no interface ever appears in the root one.
  ip -n "$ns" link add eth0 type veth peer name "port-$host" netns "$server_ns"
  ip -n "$server_ns" link set "port-$host" master br0 up
  ip -n "$ns" addr add "$net_prefix.$n/24" dev eth0
  ip -n "$ns" link set eth0 up
  host_ns[$host]=$ns
  host_ip[$host]=$net_prefix.$n
  n=$((n + 1))
done

# --- The server: glusterd with private state, two volumes of two bricks ------------------------
make_holder server "$server_ns" "$(private_state "$work/server")" ||
  fail "cannot make the server's mount namespace"
server_pid=$holder
on_server() { nsenter -t "$server_pid" -n -m -- "$@"; }
on_server glusterd -p /run/glusterd.pid || fail "glusterd did not start"
# glusterd answers once its management socket is up.
for i in $(seq 100); do
  on_server gluster --mode=script peer status >/dev/null 2>&1 && break
  [ "$i" -eq 100 ] && fail "glusterd does not answer"
  sleep 0.1
done

# The profile: no client-side cache that ignores record locks, and a lost client noticed at the
# bricks within seconds (its locks are dropped then).
coherent_options=(
  performance.write-behind off performance.quick-read off performance.io-cache off
  performance.read-ahead off performance.stat-prefetch off performance.open-behind off
  performance.readdir-ahead off cluster.eager-lock off
  server.keepalive-time 2 server.keepalive-interval 1 server.keepalive-count 3
  server.tcp-user-timeout 5
)
for volume in coherent defaults; do
  mkdir -p "/dev/shm/$tag/$volume-1" "/dev/shm/$tag/$volume-2"
  on_server gluster --mode=script volume create "$volume" replica 2 \
    "$server_ip:/dev/shm/$tag/$volume-1" "$server_ip:/dev/shm/$tag/$volume-2" force >/dev/null ||
    fail "cannot create volume $volume"
done
for ((i = 0; i < ${#coherent_options[@]}; i += 2)); do
  on_server gluster --mode=script volume set coherent "${coherent_options[i]}" \
    "${coherent_options[i + 1]}" >/dev/null ||
    fail "cannot set ${coherent_options[i]} on volume coherent"
done
for volume in coherent defaults; do
  on_server gluster --mode=script volume start "$volume" >/dev/null ||
    fail "cannot start volume $volume"
done

# --- The hosts: both volumes mounted at the same paths in each ---------------------------------
# The coherent volume's mount options: the profile's, or others to measure
# (VOCAST_CLUSTER_COHERENT_MOUNT, e.g. "direct-io-mode=enable,attribute-timeout=0,entry-timeout=0").
coherent_mount_options=${VOCAST_CLUSTER_COHERENT_MOUNT:-direct-io-mode=enable}
mkdir -p "$work/mnt/coherent" "$work/mnt/defaults"
for host in a b; do
  make_holder "host-$host" "${host_ns[$host]}" "$(private_state "$work/host-$host")" ||
    fail "cannot make the mount namespace of host $host"
  host_pid[$host]=$holder
  nsenter -t "$holder" -n -m -- mount -t glusterfs -o "$coherent_mount_options" \
    "$server_ip:/coherent" "$work/mnt/coherent" || fail "host $host cannot mount coherent"
  nsenter -t "$holder" -n -m -- mount -t glusterfs "$server_ip:/defaults" "$work/mnt/defaults" ||
    fail "host $host cannot mount defaults"
done

# Host B's client process of the coherent volume: the one the lost-host case freezes.
b_client=""
for pid in $(pids_in_namespace "${host_ns[b]}"); do
  if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q -- "--volfile-id=/coherent "; then
    b_client=$pid
  fi
done
[ -n "$b_client" ] || fail "no client process of host b found"

log "up in ${SECONDS} s:" \
  "server $server_ip, hosts ${host_ip[a]} and ${host_ip[b]}, volumes coherent and defaults"

# --- The driver, on host A ----------------------------------------------------------------------
# Bounded well inside the test's own time limit, so that the take-down above always runs.
timeout --kill-after=5 "${VOCAST_CLUSTER_SECONDS:-150}" \
  nsenter -t "${host_pid[a]}" -n -m --wd="$work" -- env \
  VOCAST_CLUSTER_COHERENT="$work/mnt/coherent" \
  VOCAST_CLUSTER_DEFAULTS="$work/mnt/defaults" \
  VOCAST_CLUSTER_OTHER_HOST="${host_pid[b]}" \
  VOCAST_CLUSTER_OTHER_CLIENT="$b_client" \
  "$driver" "$@"
