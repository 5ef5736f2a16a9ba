#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 in front of a sharing host, that loses a reply on request.

Usage: fault_relay.py HOST_PORT. It prints one JSON line {"port": N} once it listens and
then reads commands, one per line, from its standard input, answering each with a line:
  arm    the next chunk a desk sends is passed on to the host; the first chunk the host
         sends after it is not passed back, and both sides of that connection are closed:
         the host has the request, the desk never sees the answer. Answers "armed".
  count  answers {"connections": N, "cuts": N}.
The relay stops when its standard input closes. It sees TLS records only, never frames.
"""
import json
import select
import socket
import sys
import threading

lock = threading.Lock()
armed = False
connections = 0
cuts = 0


def relay(desk, target):
    global armed, cuts
    try:
        host = socket.create_connection(("127.0.0.1", target))
    except OSError:
        desk.close()
        return
    # Armed for this connection from the first desk chunk seen while armed.
    request_passed = False
    try:
        while True:
            ready, _, _ = select.select([desk, host], [], [])
            if desk in ready:
                data = desk.recv(65536)
                if not data:
                    return
                with lock:
                    if armed and not request_passed:
                        request_passed = True
                        armed = False
                host.sendall(data)
            if host in ready:
                data = host.recv(65536)
                if not data:
                    return
                if request_passed:
                    with lock:
                        cuts += 1
                    # The desk loses the answer at once; the host is drained a while so that
                    # the request it has read is not lost to a reset.
                    desk.close()
                    host.settimeout(3)
                    try:
                        while host.recv(65536):
                            pass
                    except OSError:
                        pass
                    return
                desk.sendall(data)
    except OSError:
        return
    finally:
        for s in (desk, host):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def serve(listener, target):
    global connections
    while True:
        try:
            desk, _ = listener.accept()
        except OSError:
            return
        with lock:
            connections += 1
        threading.Thread(target=relay, args=(desk, target), daemon=True).start()


def main():
    global armed
    target = int(sys.argv[1])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    threading.Thread(target=serve, args=(listener, target), daemon=True).start()
    print(json.dumps({"port": listener.getsockname()[1]}), flush=True)
    for line in sys.stdin:
        command = line.strip()
        if command == "arm":
            with lock:
                armed = True
            print("armed", flush=True)
        elif command == "count":
            with lock:
                print(json.dumps({"connections": connections, "cuts": cuts}), flush=True)
        else:
            print(json.dumps({"error": "unknown command " + command}), flush=True)
    listener.close()


if __name__ == "__main__":
    main()
