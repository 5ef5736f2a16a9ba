#!/bin/sh
# Starts the S3 test server on 127.0.0.1 with a free port: s3_server.sh [BUCKET ...]
# (default "test-bucket"). It prints one JSON line — port, region, access_key_id,
# secret_access_key, buckets — once it listens, checks Signature Version 4 on every request,
# and stops when its standard input closes (or on SIGTERM). Needs `npm ci` in tests/s3
# (scripts/install-deps does it).
# Its continuation tokens are DES-encrypted, which OpenSSL 3 keeps in its legacy provider.
exec node --openssl-legacy-provider "$(dirname "$0")/s3/server.js" "$@"
