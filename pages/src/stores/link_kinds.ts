// The kinds of link (URL schemes) that fields may open on this computer: the built-in ones,
// the ones the user added, and the ones never opened because they can run something or read
// what is on this computer. The program keeps the list; the page checks a name before it asks.

import { defineStore } from 'pinia'
import type { LinkKinds } from '../generated/shell_records'
import { member } from '../host/host_error'
import { linkKinds as service } from '../host/services'

export const builtIn = ['https', 'http', 'mailto', 'tel', 'file', 'orvan'] as const

export const neverOpened = [
  'javascript', 'vbscript', 'livescript', 'jscript', 'ecmascript', 'data', 'blob', 'about', 'view-source', 'chrome',
  'chrome-extension', 'moz-extension', 'resource', 'filesystem', 'jar', 'wyciwyg', 'shell', 'hcp', 'ms-msdt',
  'search-ms', 'search', 'ms-search', 'ms-officecmd', 'ms-appinstaller', 'ms-cxh', 'ms-cxh-full', 'mk', 'ms-its', 'its',
  'mhtml', 'res', 'telnet', 'rlogin', 'tn3270', 'x-man-page', 'smb', 'cifs', 'afp', 'nfs', 'webdav', 'dav', 'davs',
  'jnlp', 'jnlps', 'help',
] as const

export const longestName = 40
export const mostAdded = 40

export type { LinkKinds }

export type Refusal = 'notAScheme' | 'never' | 'builtIn' | 'already' | 'tooMany'

/** A typed name as it is sent: trimmed, without a trailing "//" and then trailing colons. */
export function cleanKind(name: string): string {
  return name.trim().replace(/\/\/$/, '').replace(/:+$/, '')
}

/** Why a name cannot be added to `added`, or null when it can. */
export function refusal(name: string, added: readonly string[]): Refusal | null {
  const cleaned = cleanKind(name)
  const lower = cleaned.toLowerCase()
  if (cleaned.length > longestName || !/^[A-Za-z][A-Za-z0-9+.-]*$/.test(cleaned)) return 'notAScheme'
  if ((neverOpened as readonly string[]).includes(lower)) return 'never'
  if ((builtIn as readonly string[]).includes(lower)) return 'builtIn'
  if (added.some((kind) => kind.toLowerCase() === lower)) return 'already'
  if (added.length >= mostAdded) return 'tooMany'
  return null
}

function names(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []
}

function kindsOf(value: unknown): LinkKinds {
  return {
    built_in: names(member(value, 'built_in')),
    added: names(member(value, 'added')),
    never: names(member(value, 'never')),
    ignored: names(member(value, 'ignored')),
  }
}

const loading = new WeakMap<object, Promise<void>>()

export const useLinkKindsStore = defineStore('linkKinds', {
  state: () => ({
    kinds: { built_in: [...builtIn], added: [], never: [...neverOpened], ignored: [] } as LinkKinds,
    loaded: false,
    /** The last refusal, worded where it is shown. */
    failure: null as unknown,
  }),
  getters: {
    /** The added kinds a value may open: lower case, never-opened kinds left out. */
    openable: (s): string[] =>
      s.kinds.added.map((k) => k.toLowerCase()).filter((k) => !(neverOpened as readonly string[]).includes(k)),
  },
  actions: {
    take(list: unknown) {
      this.kinds = kindsOf(list)
      this.loaded = true
    },
    /** Reads the list; a load asked while one is out shares its answer (the frame and the
     *  first screen both ask as the window starts). */
    load(): Promise<void> {
      const out = loading.get(this)
      if (out) return out
      const read = (async () => {
        try {
          this.take(await service().list())
          this.failure = null
        } catch (failure) {
          this.failure = failure
        }
      })().finally(() => loading.delete(this))
      loading.set(this, read)
      return read
    },
    async add(name: string): Promise<boolean> {
      if (refusal(name, this.kinds.added) !== null) return false
      try {
        this.take(await service().add(cleanKind(name)))
        this.failure = null
        return true
      } catch (failure) {
        this.failure = failure
        return false
      }
    },
    async remove(name: string) {
      try {
        this.take(await service().remove(name))
        this.failure = null
      } catch (failure) {
        this.failure = failure
      }
    },
  },
})
