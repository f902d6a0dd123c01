#!/usr/bin/env python3
"""Counts the Frame Acknowledge PDUs in a recording of what the client sent (qelrdp-connect
--record-sent) and prints "<count> <first frameId> <last frameId>"; 0 - - when there are none."""
import struct
import sys

MAGIC = b"QELRDPREC1\n"


def stream(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(MAGIC):
        sys.exit("not a recording: " + path)
    at, out = len(MAGIC), bytearray()
    while at + 5 <= len(data):
        tag, length = data[at:at + 1], struct.unpack_from("<I", data, at + 1)[0]
        at += 5
        if tag == b"D":
            out += data[at:at + length]
        at += length
    return bytes(out)


def pdus(data):
    at = 0
    while at + 2 <= len(data):
        if data[at] == 3:  # TPKT
            if at + 4 > len(data):
                return
            length = data[at + 2] << 8 | data[at + 3]
        else:  # fast-path input
            length = data[at + 1]
            if length & 0x80:
                length = (length & 0x7F) << 8 | data[at + 2]
        if length < 2:
            return
        yield data[at:at + length]
        at += length


def main():
    ids = []
    for pdu in pdus(stream(sys.argv[1])):
        # A share data PDU ends with pduType2, compressedType, compressedLength and, here, frameID.
        # The share control header's pduType (data, 7) sits 12 bytes before pduType2.
        if pdu[0] == 3 and len(pdu) >= 30 and pdu[-8] == 0x38 and pdu[-20] & 0x0F == 7:
            ids.append(struct.unpack_from("<I", pdu, len(pdu) - 4)[0])
    print(len(ids), ids[0] if ids else "-", ids[-1] if ids else "-")


main()
