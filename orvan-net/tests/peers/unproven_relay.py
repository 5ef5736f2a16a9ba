#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 that stands where a host is with the host's certificate but not
its key, for tests.

Usage: unproven_relay.py HOST_PORT. In front of a host that speaks TLS 1.2 with an ECDHE
suite, it passes every byte both ways except one: the last byte of the host's
ServerKeyExchange, the end of the signature that only the holder of the certificate's key
can make, is changed. It prints one JSON line {"port": N} once it listens, and stops when
its standard input closes.
"""
import json
import socket
import sys
import threading

from sockets import read_exact, shut


def spoil_key_exchange(body):
    """The handshake messages of one record, the ServerKeyExchange's last byte changed."""
    body = bytearray(body)
    at = 0
    while at + 4 <= len(body):
        kind = body[at]
        length = int.from_bytes(body[at + 1:at + 4], "big")
        end = at + 4 + length
        if end > len(body):
            break
        if kind == 12 and length > 0:
            body[end - 1] ^= 0x01
        at = end
    return bytes(body)


def host_to_desk(host, desk):
    clear = True  # until the host's ChangeCipherSpec, its records can be read
    try:
        while True:
            header = read_exact(host, 5)
            if header is None:
                return
            body = read_exact(host, int.from_bytes(header[3:5], "big"))
            if body is None:
                return
            if clear and header[0] == 22:
                body = spoil_key_exchange(body)
            if header[0] == 20:
                clear = False
            desk.sendall(header + body)
    except OSError:
        return
    finally:
        shut(host, desk)


def desk_to_host(desk, host):
    try:
        while True:
            data = desk.recv(65536)
            if not data:
                return
            host.sendall(data)
    except OSError:
        return
    finally:
        shut(host, desk)


def serve(listener, target):
    while True:
        desk, _ = listener.accept()
        try:
            host = socket.create_connection(("127.0.0.1", target))
        except OSError:
            desk.close()
            continue
        threading.Thread(target=desk_to_host, args=(desk, host), daemon=True).start()
        threading.Thread(target=host_to_desk, args=(host, desk), daemon=True).start()


def main():
    target = int(sys.argv[1])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    threading.Thread(target=serve, args=(listener, target), daemon=True).start()
    print(json.dumps({"port": listener.getsockname()[1]}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
