#!/bin/sh
# A door behind a plain listener (socat, inetd): writes the node's drop file for the
# caller, then starts the door with the caller's connection on standard input and
# output. Written by vocast setup.
#   castle-listen.sh NODE NAME...
cd /srv/castle || exit 1
node=$1
shift
printf '%s\r\n' 2 0 38400 'Castle listener' 1 "$*" "$*" 10 60 1 "$node" >"door32-$node.sys" ||
  { echo "castle-listen.sh: cannot write door32-$node.sys in $(pwd)" >&2; exit 1; }
exec /usr/bin/vocast "N$node"
