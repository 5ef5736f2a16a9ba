#!/usr/bin/env python3
"""A small S3-like server on 127.0.0.1 that misbehaves on request, for tests.

It keeps objects in memory (path-style addresses: /BUCKET/KEY), answers single uploads,
downloads (with "Range: bytes=N-"), deletions, ListObjectsV2 pages and multipart uploads,
and checks no signature. Faults are queued with POST /__faults and a JSON list of rules:
  {"kind": "get"|"put"|"list"|"delete"|"start"|"part"|"complete"|"abort",
   "times": N (default 1; -1 for every request),
   "action": "status"       reply with "status" and an error document of "code"/"message",
             "raw"          reply with "status" and "body" as given (an HTML page, …),
             "drop_body"    a download sends its headers and "after" bytes, then hangs up,
             "ignore_range" a download sends the whole object with 200 whatever the range,
             "stall"        a download sends its headers and "after" bytes (default 0),
                            then nothing for "seconds",
             "apply_then_drop"  the request takes effect, then the connection is closed,
             "repeat_token" a listing page says it is truncated with the same token again,
             "endless_token" a listing page says it is truncated, with a new token each time,
             "no_etag"      a part is stored but its reply has no ETag}
GET /__log gives every request received so far (method, raw path, query, headers).
It prints one JSON line {"port": N} once it listens and runs until its standard input
closes. Usage: fault_server.py [PORT] (a free port when none is given).
"""
import hashlib
import json
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, unquote
from xml.sax.saxutils import escape

objects = {}
uploads = {}
faults = []
log = []
lock = threading.Lock()


def take_fault(kind):
    with lock:
        for rule in faults:
            if rule.get("kind") == kind and rule.get("times", 1) != 0:
                if rule.get("times", 1) > 0:
                    rule["times"] = rule.get("times", 1) - 1
                return rule
    return None


def etag_of(data):
    return '"' + hashlib.md5(data).hexdigest() + '"'


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=None, content_type="application/xml"):
        self.send_response(status)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def error_doc(self, status, code, message=""):
        body = "<?xml version=\"1.0\"?><Error><Code>%s</Code><Message>%s</Message></Error>" % (
            escape(code), escape(message))
        self.reply(status, body.encode())

    def drop(self):
        self.close_connection = True
        try:
            self.wfile.flush()
            self.connection.shutdown(2)
        except OSError:
            pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def split(self):
        raw_path, _, raw_query = self.path.partition("?")
        query = dict(parse_qsl(raw_query, keep_blank_values=True))
        parts = raw_path.split("/", 2)
        bucket = unquote(parts[1]) if len(parts) > 1 else ""
        key = unquote(parts[2]) if len(parts) > 2 else ""
        if raw_path.startswith("/__"):
            return raw_path, query, bucket, key
        with lock:
            log.append({"method": self.command, "path": raw_path, "query": raw_query,
                        "headers": {k.lower(): v for k, v in self.headers.items()}})
        return raw_path, query, bucket, key

    def kind(self, method, query, key):
        if method == "GET":
            return "list" if key == "" else "get"
        if method == "PUT":
            return "part" if "partNumber" in query else "put"
        if method == "POST":
            return "start" if "uploads" in query else "complete"
        if method == "DELETE":
            return "abort" if "uploadId" in query else "delete"
        return "other"

    def handle_any(self):
        raw_path, query, bucket, key = self.split()
        data = self.body()
        if raw_path == "/__faults":
            with lock:
                faults[:] = json.loads(data or b"[]")
            return self.reply(200)
        if raw_path == "/__log":
            with lock:
                text = json.dumps(log)
            return self.reply(200, text.encode(), content_type="application/json")
        kind = self.kind(self.command, query, key)
        rule = take_fault(kind)
        action = rule.get("action") if rule else None
        if action == "status":
            return self.error_doc(rule.get("status", 500), rule.get("code", ""),
                                  rule.get("message", ""))
        if action == "raw":
            return self.reply(rule.get("status", 200), rule.get("body", "").encode(),
                              content_type="text/html")
        getattr(self, "do_" + kind)(query, key, data, rule or {})
        if action == "apply_then_drop":
            self.drop()

    do_GET = do_PUT = do_POST = do_DELETE = handle_any

    def send_or_drop(self, rule, status, body, headers=None):
        if rule.get("action") == "apply_then_drop":
            return
        self.reply(status, body, headers)

    def do_get(self, query, key, data, rule):
        with lock:
            content = objects.get(key)
        if content is None:
            return self.error_doc(404, "NoSuchKey", "The specified key does not exist.")
        start = 0
        rng = self.headers.get("Range")
        if rng and rng.startswith("bytes=") and rng.endswith("-") and \
                rule.get("action") != "ignore_range":
            start = int(rng[6:-1])
        part = content[start:]
        headers = {"ETag": etag_of(content), "Accept-Ranges": "bytes"}
        status = 200
        if start:
            status = 206
            headers["Content-Range"] = "bytes %d-%d/%d" % (start, len(content) - 1, len(content))
        if rule.get("action") == "drop_body":
            self.send_head(status, headers, len(part))
            self.wfile.write(part[: rule.get("after", 0)])
            return self.drop()
        if rule.get("action") == "stall":
            self.send_head(status, headers, len(part))
            self.wfile.write(part[: rule.get("after", 0)])
            self.wfile.flush()
            time.sleep(rule.get("seconds", 3))
            return self.drop()
        self.reply(status, part, headers, content_type="application/octet-stream")

    def send_head(self, status, headers, length):
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def do_put(self, query, key, data, rule):
        with lock:
            objects[key] = data
        self.send_or_drop(rule, 200, b"", {"ETag": etag_of(data)})

    def do_delete(self, query, key, data, rule):
        with lock:
            objects.pop(key, None)
        self.send_or_drop(rule, 204, b"")

    def do_list(self, query, key, data, rule):
        prefix = query.get("prefix", "")
        size = int(query.get("max-keys", "1000"))
        with lock:
            keys = sorted(k for k in objects if k.startswith(prefix))
            sizes = {k: len(objects[k]) for k in keys}
        token_in = query.get("continuation-token", "0")
        start = int(token_in) if token_in.isdigit() else 0
        page = keys[start:start + size]
        truncated = start + size < len(keys)
        token = str(start + size)
        if rule.get("action") == "repeat_token":
            truncated, token = True, "same-token"
        if rule.get("action") == "endless_token":
            truncated, token = True, uuid.uuid4().hex
        items = "".join("<Contents><Key>%s</Key><Size>%d</Size></Contents>" % (escape(k), sizes[k])
                        for k in page)
        body = ("<?xml version=\"1.0\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/"
                "2006-03-01/\"><KeyCount>%d</KeyCount>%s<IsTruncated>%s</IsTruncated>%s"
                "</ListBucketResult>") % (len(page), items, "true" if truncated else "false",
                                          "<NextContinuationToken>%s</NextContinuationToken>" % token
                                          if truncated else "")
        self.reply(200, body.encode())

    def do_start(self, query, key, data, rule):
        upload = uuid.uuid4().hex
        with lock:
            uploads[upload] = {"key": key, "parts": {}}
        body = ("<InitiateMultipartUploadResult><Key>%s</Key><UploadId>%s</UploadId>"
                "</InitiateMultipartUploadResult>") % (escape(key), upload)
        self.send_or_drop(rule, 200, body.encode())

    def do_part(self, query, key, data, rule):
        with lock:
            upload = uploads.get(query.get("uploadId"))
            if upload is not None:
                upload["parts"][int(query["partNumber"])] = data
        if upload is None:
            return self.error_doc(404, "NoSuchUpload")
        headers = {} if rule.get("action") == "no_etag" else {"ETag": etag_of(data)}
        self.send_or_drop(rule, 200, b"", headers)

    def do_complete(self, query, key, data, rule):
        with lock:
            upload = uploads.pop(query.get("uploadId"), None)
            if upload is not None:
                objects[key] = b"".join(upload["parts"][n] for n in sorted(upload["parts"]))
        if upload is None:
            return self.error_doc(404, "NoSuchUpload")
        body = "<CompleteMultipartUploadResult><Key>%s</Key></CompleteMultipartUploadResult>" % (
            escape(key))
        self.send_or_drop(rule, 200, body.encode())

    def do_abort(self, query, key, data, rule):
        with lock:
            found = uploads.pop(query.get("uploadId"), None)
        if found is None:
            return self.error_doc(404, "NoSuchUpload")
        self.send_or_drop(rule, 204, b"")

    def do_other(self, query, key, data, rule):
        self.error_doc(405, "MethodNotAllowed")


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    print(json.dumps({"port": server.server_address[1]}), flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
