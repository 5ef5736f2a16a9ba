// What the sharing screen reads from the program, in the order it shows it: the hosting
// status, the computers near and known, the desks connected here, and how a fingerprint and
// a code's time left are written.

import { member, textMember } from '../host/host_error'
import { nameOrder } from '../i18n/languages'
import type { ConnectedDesk, HostingStatus, KnownHost, NearbyHost, Paired } from '../generated/shell_records'

export type { ConnectedDesk, HostingStatus, KnownHost, NearbyHost, Pairing, Paired } from '../generated/shell_records'

const textOf = (value: unknown, name: string): string => textMember(value, name) ?? ''

const isRecord = (value: unknown): value is object => value !== null && typeof value === 'object' && !Array.isArray(value)

function listOf<T>(value: unknown, read: (item: object) => T | null): T[] {
  if (!Array.isArray(value)) return []
  return value.flatMap((item: unknown) => {
    const found = isRecord(item) ? read(item) : null
    return found === null ? [] : [found]
  })
}

const wholeCount = (value: unknown): number => (typeof value === 'number' && value > 0 ? Math.floor(value) : 0)

export function readStatus(value: unknown): HostingStatus {
  const pairing = member(value, 'pairing')
  const code = textMember(pairing, 'code')
  const seconds = member(pairing, 'seconds_left')
  return {
    on: member(value, 'on') === true,
    address: textMember(value, 'address'),
    fingerprint: textMember(value, 'fingerprint'),
    pairing: code === null ? null : { code, seconds_left: wholeCount(seconds) },
    announced: member(value, 'announced') !== false,
    wrong_codes: wholeCount(member(value, 'wrong_codes')),
  }
}

export function readNearby(value: unknown): NearbyHost[] {
  return listOf(value, (item) => {
    const fingerprint = textMember(item, 'fingerprint')
    if (fingerprint === null) return null
    const addresses = member(item, 'addresses')
    const protocol = member(item, 'protocol')
    return {
      instance: textOf(item, 'instance'),
      database: textOf(item, 'database'),
      server: textOf(item, 'server'),
      address: textMember(item, 'address'),
      addresses: Array.isArray(addresses) ? addresses.filter((a: unknown): a is string => typeof a === 'string') : [],
      fingerprint,
      protocol: typeof protocol === 'number' ? protocol : 1,
    }
  })
}

export function readKnown(value: unknown): KnownHost[] {
  return listOf(value, (item) => {
    const fingerprint = textMember(item, 'fingerprint')
    if (fingerprint === null) return null
    return {
      database: textOf(item, 'database'),
      server: textOf(item, 'server'),
      fingerprint,
      address: textMember(item, 'address'),
      database_id: textMember(item, 'database_id'),
      last_connected: textMember(item, 'last_connected'),
    }
  })
}

export function readDesks(value: unknown): ConnectedDesk[] {
  return listOf(value, (item) => ({ person: textOf(item, 'person'), device: textOf(item, 'device'), address: textMember(item, 'address') }))
}

export function readPaired(value: unknown): Paired {
  return { database: textOf(value, 'database'), server: textOf(value, 'server'), fingerprint: textOf(value, 'fingerprint') }
}

export const sortDesks = (desks: readonly ConnectedDesk[], language: string) =>
  [...desks].sort(nameOrder(language, (d: ConnectedDesk) => d.person, (d) => d.device))

export const sortKnown = (hosts: readonly KnownHost[], language: string) =>
  [...hosts].sort(nameOrder(language, (h: KnownHost) => h.database, (h) => h.server + h.fingerprint))

export const sortNearby = (hosts: readonly NearbyHost[], language: string) =>
  [...hosts].sort(nameOrder(language, (h: NearbyHost) => h.database, (h) => h.instance))

/** The host to dial for a known one: what it announces nearby when it does, else what was
 *  stored when it was paired. */
export function nearbyFromKnown(known: KnownHost, nearby: readonly NearbyHost[]): NearbyHost {
  const seen = nearby.find((host) => host.fingerprint === known.fingerprint)
  const announced = seen ? (seen.addresses.length > 0 ? seen.addresses : seen.address !== null ? [seen.address] : []) : []
  const addresses = [...announced, ...(known.address !== null ? [known.address] : [])]
  return {
    instance: seen ? seen.instance : known.server,
    database: known.database,
    server: known.server,
    address: addresses[0] ?? null,
    addresses,
    fingerprint: known.fingerprint,
    protocol: seen ? seen.protocol : 1,
  }
}

/** A fingerprint in groups of four, so two people can read it to each other. */
export function fingerprintGroups(fingerprint: string): string {
  return (fingerprint.match(/.{1,4}/g) ?? []).join(' ')
}

/** Whole seconds as minutes and seconds: 905 is "15:05". */
export function minutesAndSeconds(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds))
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`
}

/** A line's text with its address after it, when there is one. */
export function withAddress(text: string, address: string | null): string {
  return address ? `${text} · ${address}` : text
}
