#!/usr/bin/env python3
"""Picks discovery DATA out of captured RTPS messages (part of capture.sh).

Input on stdin: one line per captured datagram, "<frame number> <UDP payload as hex>" (tshark's
fields frame.number and udp.payload). Arguments: the data topic of the run, the output folder and
the name stem of the files. For the participant that announced a publication of the topic, and for
the one that announced a subscription of it, it writes the serialized payload (encapsulation and
parameter list) of

  <stem>_participant  the first participant announcement (writer 0x000100c2) of the publishing side
  <stem>_publication  the publication of the topic (writer 0x000003c2)
  <stem>_subscription the subscription of the topic (writer 0x000004c2)

as <name>.bin, and the whole RTPS message (header included) that carried it as <name>.rtps. It prints
"<name> <frame number> <writer entity id>" per file, for the decoded text that capture.sh adds.

With "decoded" as first argument instead, followed by the writer entity id (0x........) and the topic
("-" for none), it reads tshark's verbose RTPS decoding of one frame on stdin and prints the RTPS
header lines and the parameters of the DATA from that writer (of that topic), without the flag bits
that are not set.
"""
import struct
import sys

PARTICIPANT_WRITER = 0x000100C2
PUBLICATION_WRITER = 0x000003C2
SUBSCRIPTION_WRITER = 0x000004C2
DATA = 0x15
INFO_SRC = 0x0C


def data_submessages(message):
    """(source GUID prefix, writer entity id, serialized payload) of each DATA carrying data."""
    if len(message) < 20 or message[:4] != b"RTPS":
        return
    prefix = message[8:20]
    offset = 20
    while offset + 4 <= len(message):
        kind, flags = message[offset], message[offset + 1]
        order = "<" if flags & 0x01 else ">"
        (length,) = struct.unpack(order + "H", message[offset + 2:offset + 4])
        body = offset + 4
        end = len(message) if length == 0 else body + length
        if end > len(message):
            return
        if kind == INFO_SRC and end - body >= 20:
            prefix = message[body + 8:body + 20]
        if kind == DATA and flags & 0x04 and end - body >= 20:
            (to_inline_qos,) = struct.unpack(order + "H", message[body + 2:body + 4])
            (writer,) = struct.unpack(">I", message[body + 8:body + 12])
            payload = body + 4 + to_inline_qos
            if flags & 0x02:  # inline QoS: a parameter list up to its sentinel
                while payload + 4 <= end:
                    pid, plen = struct.unpack(order + "HH", message[payload:payload + 4])
                    payload += 4 + plen
                    if pid == 0x0001:
                        break
            if payload <= end:
                yield prefix, writer, message[payload:end]
        offset = end


def names_topic(payload, topic):
    """True when the parameter list holds PID 0x0005 (topic name) equal to topic."""
    if len(payload) < 4 or payload[1] not in (2, 3):
        return False
    order = "<" if payload[1] == 3 else ">"
    offset = 4
    while offset + 4 <= len(payload):
        pid, plen = struct.unpack(order + "HH", payload[offset:offset + 4])
        value = payload[offset + 4:offset + 4 + plen]
        if pid == 0x0001:
            return False
        if pid == 0x0005 and len(value) >= 4:
            (count,) = struct.unpack(order + "I", value[:4])
            return value[4:4 + count].rstrip(b"\0") == topic.encode()
        offset += 4 + plen
    return False


def decoded(writer, topic):
    lines = sys.stdin.read().splitlines()
    header = [l.strip() for l in lines if l.startswith("    ") and not l.startswith("     ")
              and l.strip().split(":")[0] in ("Protocol version", "vendorId", "guidPrefix")]
    blocks, block = [], None
    for line in lines:
        text = line.strip()
        if text.startswith("submessageId:"):
            block = [] if text.startswith("submessageId: DATA ") else None
            if block is not None:
                blocks.append(block)
        elif block is not None and not text.endswith(": Not set") and "Reserved" not in text:
            block.append(line[8:] if line.startswith("        ") else text)
    for block in blocks:
        text = "\n".join(block)
        if f"({writer})" in text and (topic == "-" or f"topic: {topic}\n" in text):
            start = next(i for i, l in enumerate(block) if l.strip().startswith("serializedData"))
            print("\n".join(header + block[start:]))
            return
    sys.exit("extract.py: no DATA from " + writer)


def main():
    if sys.argv[1] == "decoded":
        decoded(sys.argv[2], sys.argv[3])
        return
    topic, folder, stem = sys.argv[1:4]
    datagrams = []
    for line in sys.stdin:
        fields = line.split()
        if len(fields) == 2:
            datagrams.append((int(fields[0]), bytes.fromhex(fields[1])))

    found = {}

    def first(name, wanted):
        for frame, message in datagrams:
            for prefix, writer, payload in data_submessages(message):
                if wanted(prefix, writer, payload):
                    found[name] = (frame, writer, prefix, payload, message)
                    return True
        return False

    ok = first(stem + "_publication", lambda p, w, d: w == PUBLICATION_WRITER and names_topic(d, topic))
    ok = first(stem + "_subscription", lambda p, w, d: w == SUBSCRIPTION_WRITER and names_topic(d, topic)) and ok
    if not ok:
        sys.exit("extract.py: no publication or no subscription of topic " + topic)
    publisher = found[stem + "_publication"][2]
    if not first(stem + "_participant", lambda p, w, d: w == PARTICIPANT_WRITER and p == publisher):
        sys.exit("extract.py: no participant announcement from the publishing side")

    for name, (frame, writer, _, payload, message) in sorted(found.items()):
        with open(f"{folder}/{name}.bin", "wb") as out:
            out.write(payload)
        with open(f"{folder}/{name}.rtps", "wb") as out:
            out.write(message)
        print(f"{name} {frame} 0x{writer:08x}")


main()
