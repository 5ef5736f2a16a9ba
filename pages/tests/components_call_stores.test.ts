// @vitest-environment node
// Components reach the program through their stores: no component imports a value of the
// command channel or its adapters (a type is no call).
import { readdirSync, readFileSync } from 'node:fs'
import { join, relative } from 'node:path'
import { describe, expect, it } from 'vitest'

const channel = /^(?:\.\.\/)+(?:host\/(?:services|adapters|host_client)|shell\/invoke)$/

/** The command channel's modules a component's text imports values of. */
function channelImports(text: string): string[] {
  const found: string[] = []
  for (const m of text.matchAll(/\bimport\s+(type\s+)?([^'";]*?)\s*from\s*['"]([^'"]+)['"]/g)) {
    const [, wholeType, names = '', from = ''] = m
    if (!channel.test(from) || wholeType) continue
    const listed = /^\{([^}]*)\}$/.exec(names.trim())
    const values = listed ? listed[1]!.split(',').map((n) => n.trim()).filter((n) => n !== '' && !n.startsWith('type ')) : [names]
    if (values.length > 0) found.push(from)
  }
  return found
}

function components(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name)
    if (entry.isDirectory()) return components(path)
    return entry.name.endsWith('.vue') ? [path] : []
  })
}

describe('components call the program through their stores', () => {
  it.each([
    ["import { opener } from '../host/services'", ['../host/services']],
    ["import { host, files } from '../../host/services'", ['../../host/services']],
    ["import { invoke } from '../shell/invoke'", ['../shell/invoke']],
    ["import { callShell } from '../host/adapters'", ['../host/adapters']],
    ["import HostClient from '../host/host_client'", ['../host/host_client']],
    ["import { type Answer, host } from '../host/services'", ['../host/services']],
    ["import type { HostClient } from '../host/host_client'", []],
    ["import { type SharingService } from '../host/services'", []],
    ["import { member } from '../host/host_error'", []],
    ["import { useHostingStore } from './hosting_store'", []],
  ])('%s', (line, expected) => {
    expect(channelImports(`<script setup lang="ts">\n${line}\n</script>\n`)).toEqual(expected)
  })

  it('holds for every component of the pages', () => {
    const src = join(__dirname, '../src')
    const calling = components(src).filter((path) => channelImports(readFileSync(path, 'utf8')).length > 0)
    expect(calling.map((path) => relative(src, path))).toEqual([])
  })
})
