#!/bin/sh
# The board starts this with the node number (castle.sh 1). It lies in the game folder,
# where the door must start.
cd "$(dirname "$0")" || exit 1
exec vocast "N$1"
