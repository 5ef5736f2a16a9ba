#!/bin/sh
# The program starts without libcurl: neither it nor a library it needs links libcurl.
# Usage: without_libcurl.sh <orvanta>
libraries=$(ldd "$1") || { echo "ldd could not read $1"; exit 2; }
# the list is the program's own: it names the toolkit the program is built on
echo "$libraries" | grep -q "libwebkit2gtk-4.1" || { echo "ldd listed no WebKitGTK for $1"; exit 2; }
if echo "$libraries" | grep "libcurl"; then
  echo "$1 loads libcurl at start-up"
  exit 1
fi
echo "$1 starts without libcurl"
