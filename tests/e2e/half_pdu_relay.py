#!/usr/bin/env python3
# A TLS relay between the driver and a loopback RDP server that, once the session has run for a
# while, passes on half of the server's next PDU and then ends TLS in order (close_notify).
#   half_pdu_relay.py <listen port> <server port> <cert.pem> <key.pem> <seconds before the cut>
import select
import socket
import ssl
import sys
import time

listen_port, server_port, cert, key, delay = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], float(sys.argv[5])

listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", listen_port))
listener.listen(1)
listener.settimeout(60)
print("ready", flush=True)
client, _ = listener.accept()
client.settimeout(60)
server = socket.create_connection(("127.0.0.1", server_port), timeout=60)


def read_tpkt(sock):
    head = b""
    while len(head) < 4:
        head += sock.recv(4 - len(head))
    length = int.from_bytes(head[2:4], "big")
    body = b""
    while len(body) < length - 4:
        body += sock.recv(length - 4 - len(body))
    return head + body


# The X.224 request and confirm go through in the clear; then TLS on both sides.
server.sendall(read_tpkt(client))
client.sendall(read_tpkt(server))
to_client = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
to_client.load_cert_chain(cert, key)
client = to_client.wrap_socket(client, server_side=True)
to_server = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
to_server.check_hostname = False
to_server.verify_mode = ssl.CERT_NONE
server = to_server.wrap_socket(server)


# One thread: OpenSSL connections must not be read and written from two threads at once.
cut_at = time.monotonic() + delay
pending = b""
while True:
    ready = [s for s in (client, server) if s.pending()]
    if not ready:
        ready, _, _ = select.select([client, server], [], [], 60)
        if not ready:
            sys.exit("relay: nothing for 60 s")
    if client in ready:
        data = client.recv(65536)
        if not data:
            break
        server.sendall(data)
    if server not in ready:
        continue
    data = server.recv(65536)
    if not data:
        break
    pending += data
    while len(pending) >= 3:
        if pending[0] == 3:
            length = int.from_bytes(pending[2:4], "big") if len(pending) >= 4 else 0
        else:
            length = ((pending[1] & 0x7F) << 8 | pending[2]) if pending[1] & 0x80 else pending[1]
        if length == 0 or len(pending) < length:
            break
        pdu, pending = pending[:length], pending[length:]
        if time.monotonic() >= cut_at and length >= 8:
            client.sendall(pdu[: length // 2])
            client.unwrap()  # an orderly end of TLS, right inside the PDU
            client.close()
            print("cut a PDU of %d bytes" % length, flush=True)
            sys.exit(0)
        client.sendall(pdu)
