#!/bin/bash
# Captures the traffic of a reliable, transient-local Cyclone DDS writer with holes in its
# history to a late-joining reader (reliable_peer.c), from which the reliable_writer_* messages
# of wire/tests/corpus/ were taken: the writer's messages to the reader, in order. Needs
# cyclonedds-dev and tshark; run it inside scripts/netns, where loopback is the only interface:
#   scripts/netns commend/tests/peer/capture_reliable_peer.sh OUT.pcap
set -euo pipefail
out=${1:?usage: capture_reliable_peer.sh OUT.pcap}
here=$(cd "$(dirname "$0")" && pwd)
peer=$(mktemp -d)/reliable_peer
gcc -o "$peer" "$here/reliable_peer.c" -lddsc
tshark -i lo -w "$out" -f udp >/dev/null 2>&1 &
sniffer=$!
sleep 1
"$peer" write &
writer=$!
sleep 1
"$peer" read
wait "$writer"
sleep 0.5
kill "$sniffer"
wait "$sniffer" || true
# The writer's user-endpoint messages: entity 0x00000102.
tshark -r "$out" -Y 'rtps.sm.wrEntityId == 0x00000102 && rtps.sm.id != 0x06' -T fields -e frame.number -e udp.payload
