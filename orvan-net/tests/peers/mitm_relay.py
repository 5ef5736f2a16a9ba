#!/usr/bin/env python3
"""A man in the middle on 127.0.0.1 between a desk and a sharing host, for tests.

Usage: mitm_relay.py HOST_PORT CERT KEY. It answers desks with its own certificate (CERT,
KEY), opens its own TLS connection to the host (taking any certificate) and passes the
frames both ways, reading each one so that it can tell what went by. It prints one JSON
line {"port": N} once it listens; on each "log" line of its standard input it prints
{"from_desk": [...], "from_host": [...]}: the frames seen in each direction, each the
parsed JSON body. It stops when its standard input closes.
"""
import json
import socket
import ssl
import struct
import sys
import threading

from sockets import read_exact

lock = threading.Lock()
seen = {"from_desk": [], "from_host": []}


def pipe(source, sink, side):
    try:
        while True:
            header = read_exact(source, 4)
            if header is None:
                return
            (length,) = struct.unpack(">I", header)
            if length > 64 * 1024 * 1024:
                return
            body = read_exact(source, length)
            if body is None:
                return
            try:
                parsed = json.loads(body)
            except ValueError:
                parsed = None
            with lock:
                seen[side].append(parsed)
            sink.sendall(header + body)
    except (OSError, ssl.SSLError):
        return
    finally:
        for s in (source, sink):
            try:
                s.close()
            except OSError:
                pass


def serve(listener, desk_context, host_port):
    host_context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    host_context.check_hostname = False
    host_context.verify_mode = ssl.CERT_NONE
    while True:
        try:
            raw, _ = listener.accept()
        except OSError:
            return
        try:
            desk = desk_context.wrap_socket(raw, server_side=True)
            host = host_context.wrap_socket(socket.create_connection(("127.0.0.1", host_port)),
                                            server_hostname="orvan-host")
        except (OSError, ssl.SSLError):
            raw.close()
            continue
        threading.Thread(target=pipe, args=(desk, host, "from_desk"), daemon=True).start()
        threading.Thread(target=pipe, args=(host, desk, "from_host"), daemon=True).start()


def main():
    host_port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    desk_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    desk_context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    threading.Thread(target=serve, args=(listener, desk_context, host_port), daemon=True).start()
    print(json.dumps({"port": listener.getsockname()[1]}), flush=True)
    for line in sys.stdin:
        if line.strip() == "log":
            with lock:
                print(json.dumps(seen), flush=True)
    listener.close()


if __name__ == "__main__":
    main()
