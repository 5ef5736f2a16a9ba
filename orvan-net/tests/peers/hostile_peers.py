#!/usr/bin/env python3
"""Hostile desks against a sharing host on 127.0.0.1, for tests.

Usage: hostile_peers.py PORT COUNT [SOURCES]. Opens COUNT connections at once; each finishes TLS (any
certificate), announces a frame of 64 MiB and then sends one byte of it every second, never
the rest. SOURCES, a comma-separated list of loopback addresses, are the addresses the
connections come from in turn (127.0.0.1 when none). Once every connection has handshaken or failed it prints one JSON line
{"handshaken": N, "failed": N}; then on each "count" line of its standard input it prints
{"open": N, "closed_by_host": N}: connections still open, and those the host ended. It
stops, closing them all, when its standard input closes.
"""
import json
import resource
import socket
import ssl
import struct
import sys
import threading

lock = threading.Lock()
handshaken = 0
failed = 0
closed_by_host = 0
open_now = 0
stop = threading.Event()


def one(port, source, done):
    global handshaken, failed, closed_by_host, open_now
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        raw = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0))
        tls = context.wrap_socket(raw, server_hostname="orvan-host")
        tls.sendall(struct.pack(">I", 64 * 1024 * 1024))
    except (OSError, ssl.SSLError):
        with lock:
            failed += 1
        done.release()
        return
    with lock:
        handshaken += 1
        open_now += 1
    done.release()
    try:
        # The host's Hello, and then the end when the host gives up on this desk; a byte
        # of the announced frame every second meanwhile.
        tls.settimeout(1.0)
        while not stop.is_set():
            try:
                if not tls.recv(65536):
                    with lock:
                        closed_by_host += 1
                    return
            except (socket.timeout, ssl.SSLWantReadError):
                tls.sendall(b"x")
    except (OSError, ssl.SSLError):
        with lock:
            closed_by_host += 1
    finally:
        with lock:
            open_now -= 1
        try:
            tls.close()
        except OSError:
            pass


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    sources = sys.argv[3].split(",") if len(sys.argv) > 3 else ["127.0.0.1"]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count * 2 + 64)), hard))
    done = threading.Semaphore(0)
    threads = [threading.Thread(target=one, args=(port, sources[i % len(sources)], done), daemon=True)
               for i in range(count)]
    for t in threads:
        t.start()
    for _ in range(count):
        done.acquire()
    print(json.dumps({"handshaken": handshaken, "failed": failed}), flush=True)
    for line in sys.stdin:
        if line.strip() == "count":
            with lock:
                print(json.dumps({"open": open_now, "closed_by_host": closed_by_host}), flush=True)
    stop.set()
    for t in threads:
        t.join(5)


if __name__ == "__main__":
    main()
