#!/bin/sh
# WWIV runs this chain with the instance number (castle.sh 1) from its own folder;
# the door starts in the game folder. Written by vocast setup.
cd /srv/castle || exit 1
exec /usr/bin/vocast "N$1"
