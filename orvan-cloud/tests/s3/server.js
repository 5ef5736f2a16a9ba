#!/usr/bin/env node
// An S3 server on 127.0.0.1 for tests: it checks Signature Version 4 against the keys below.
// Usage: node server.js [bucket ...]. Prints one JSON line — port, region, keys, buckets —
// once it listens, and runs until its standard input closes or it gets SIGTERM; its
// objects live in a temporary folder removed on exit.
'use strict'
const fs = require('node:fs')
const os = require('node:os')
const path = require('node:path')
const S3rver = require('@20minutes/s3rver')

const buckets = process.argv.slice(2)
if (buckets.length === 0) buckets.push('test-bucket')
const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'orvan-s3-'))
const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  allowMismatchedSignatures: false,
  vhostBuckets: false,
  configureBuckets: buckets.map((name) => ({ name })),
})

let stopping = false
function stop() {
  if (stopping) return
  stopping = true
  const done = () => {
    fs.rmSync(directory, { recursive: true, force: true })
    process.exit(0)
  }
  server.close(done)
  setTimeout(done, 2000).unref()
}

server.run((err, address) => {
  if (err) {
    console.error(err)
    process.exit(1)
  }
  process.stdout.write(
    JSON.stringify({
      port: address.port,
      region: 'us-east-1',
      access_key_id: 'S3RVER',
      secret_access_key: 'S3RVER',
      buckets,
    }) + '\n',
  )
})
process.on('SIGTERM', stop)
process.on('SIGINT', stop)
process.stdin.on('end', stop)
process.stdin.on('error', stop)
process.stdin.resume()
