"""What the relays of the tests share: exact reads and shutting both ends down."""
import socket


def read_exact(sock, n):
    """`n` bytes from `sock`, or None when it ends first."""
    data = b""
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def shut(*socks):
    """Both directions of each socket shut down, whatever state it is in."""
    for s in socks:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
