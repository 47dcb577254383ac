#!/usr/bin/env bash
# Regenerates the discovery captures of this folder from an independent RTPS implementation (Cyclone
# DDS, Debian packages cyclonedds-tools and cyclonedds-dev): its ddsperf and our shape_peer publish and
# subscribe on loopback while dumpcap records, then extract.py keeps, per run, the participant, publication
# and subscription DATA payloads (*.bin), the whole RTPS messages that carried them (*.rtps) and tshark's
# decoding of them (*.txt), and copies the payloads as seeds to fuzz/corpus/discovery_data/.
# Not run by scripts/test: the captures are committed, and GUIDs, ports and process ids change per run,
# so the tests' expected values must be updated from the new *.txt after running this.
#
# Usage: disc/tests/captures/capture.sh [path of shape_peer]
#   (default: build/dev/disc/tests/peer/shape_peer, built by the dev preset when Cyclone DDS is installed)
# It runs itself inside scripts/netns: nothing leaves the machine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
if [ "${VORN_IN_PRIVATE_NETNS:-}" != "1" ]; then
  exec "$root/scripts/netns" "$0" "$@"
fi

peer=${1:-$root/build/dev/disc/tests/peer/shape_peer}
corpus=$root/fuzz/corpus/discovery_data
for program in "$peer" /usr/bin/ddsperf dumpcap tshark python3; do
  command -v "$program" >/dev/null || { echo "capture.sh: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vorn-captures.XXXXXX)
dumpcap_pid=""
cleanup() {
  [ -n "$dumpcap_pid" ] && kill "$dumpcap_pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# Cyclone picks an interface of its own; inside the namespace it must be told to use loopback, and that
# multicast works there (scripts/netns turned it on and routed 224.0.0.0/4 to it).
export CYCLONEDDS_URI='<General><Interfaces><NetworkInterface name="lo" multicast="true"/></Interfaces></General>'

# record STEM TOPIC SECONDS: runs the commands in the arrays publisher and subscriber side by side
# while recording loopback, then extracts the DATA of TOPIC into STEM_* files.
record() {
  local stem=$1 topic=$2 seconds=$3 pcap=$work/$1.pcap
  dumpcap -q -i lo -P -w "$pcap" 2>"$work/dumpcap.err" &
  dumpcap_pid=$!
  for _ in $(seq 50); do [ -s "$pcap" ] && break; sleep 0.1; done
  kill -0 "$dumpcap_pid" 2>/dev/null || { echo "capture.sh: dumpcap failed:" >&2; cat "$work/dumpcap.err" >&2; exit 1; }
  timeout $((seconds + 10)) "${subscriber[@]}" >"$work/$stem.sub.out" 2>&1 &
  local sub_pid=$!
  timeout $((seconds + 10)) "${publisher[@]}" >"$work/$stem.pub.out" 2>&1 &
  local pub_pid=$!
  wait "$pub_pid" || { echo "capture.sh: $stem publisher failed:" >&2; cat "$work/$stem.pub.out" >&2; exit 1; }
  wait "$sub_pid" || { echo "capture.sh: $stem subscriber failed:" >&2; cat "$work/$stem.sub.out" >&2; exit 1; }
  sleep 0.5
  kill -INT "$dumpcap_pid"
  wait "$dumpcap_pid" || true
  dumpcap_pid=""

  tshark -r "$pcap" -Y rtps -T fields -e frame.number -e udp.payload 2>/dev/null |
    python3 "$here/extract.py" "$topic" "$here" "$stem" >"$work/$stem.found"
  local name frame writer wanted
  while read -r name frame writer; do
    wanted=$topic
    [ "$writer" = "0x000100c2" ] && wanted=-
    {
      echo "# $name: tshark's decoding of the DATA from writer $writer in frame $frame of the $stem run"
      tshark -r "$pcap" -Y "frame.number == $frame" -V -O rtps 2>/dev/null |
        python3 "$here/extract.py" decoded "$writer" "$wanted"
    } >"$here/$name.txt"
    mkdir -p "$corpus"
    cp "$here/$name.bin" "$corpus/$name"
    echo "capture.sh: $name (frame $frame)"
  done <"$work/$stem.found"
}

# Our shape peer: reliable (a reader's non-default reliability is announced), transient-local, one
# partition, and a named publishing participant, so that those appear in the lists.
publisher=("$peer" pub -d 3 -t -P shapes -N "shape publisher" -m 1)
subscriber=("$peer" sub -d 4 -t -P shapes -n 5)
record cyclone_shape Square 4

# ddsperf: best effort (a writer's non-default reliability is announced), its own keyed topic.
publisher=(/usr/bin/ddsperf -u -D 3 pub 20Hz)
subscriber=(/usr/bin/ddsperf -u -D 3 sub)
record cyclone_ddsperf DDSPerfUDataKS 3
