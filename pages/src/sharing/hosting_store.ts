// The sharing screen's calls to the program, each answer read into its shape: hosting this
// database (its status, the computers connected, the pairing code), the hosts known and
// near, and pairing with one.

import { defineStore } from 'pinia'
import type { HostingStatus, NearbyHost } from '../generated/shell_records'
import { sharing } from '../host/services'
import { readDesks, readKnown, readNearby, readPaired, readStatus } from './sharing_screen'

export const useHostingStore = defineStore('hosting', () => {
  const read = async (call: () => Promise<unknown>): Promise<HostingStatus> => readStatus(await call())
  return {
    status: () => read(() => sharing().status()),
    start: () => read(() => sharing().start()),
    stop: () => read(() => sharing().stop()),
    beginPairing: () => read(() => sharing().beginPairing()),
    cancelPairing: () => read(() => sharing().cancelPairing()),
    desks: async () => readDesks(await sharing().desks()),
    known: async () => readKnown(await sharing().known()),
    nearby: async () => readNearby(await sharing().nearby()),
    pair: async (host: NearbyHost, code: string, fingerprint: string) => readPaired(await sharing().pair(host, code, fingerprint)),
  }
})
