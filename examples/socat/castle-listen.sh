#!/bin/sh
# A door behind a plain listener: writes the node's drop file for the caller and starts the
# door with the caller's connection on standard input and output. It lies in the game folder.
#   castle-listen.sh NODE NAME...
#   socat TCP-LISTEN:2323,reuseaddr,fork EXEC:'/srv/castle/castle-listen.sh 1 Tobias Miller',pty,raw,echo=0
cd "$(dirname "$0")" || exit 1
node=$1
shift
printf '%s\r\n' 2 0 38400 'Castle listener' 1 "$*" "$*" 10 60 1 "$node" >"door32-$node.sys"
exec vocast "N$node"
