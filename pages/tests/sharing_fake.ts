// The program's sharing side in memory for the sharing screen: a hosting state with a code,
// the desks connected, the computers paired and nearby, each call kept in order.

import type { SharingService } from '../src/host/services'
import type { ConnectedDesk, HostingStatus, KnownHost, NearbyHost, RemoteOpen } from '../src/generated/shell_records'

export const printOf = (digit: string) => digit.repeat(64)

export const nearbyRecord = (database: string, more: Partial<NearbyHost> = {}): NearbyHost => ({
  instance: database, database, server: 'till', address: '10.0.0.5:4000', addresses: ['10.0.0.5:4000'], fingerprint: printOf('a'), protocol: 2, ...more,
})

export class SharingFake {
  calls: string[] = []
  paired: unknown[] = []
  on = false
  announced = true
  wrongCodes = 0
  code: string | null = null
  secondsLeft = 900
  desks: ConnectedDesk[] = []
  known: KnownHost[] = []
  nearby: NearbyHost[] = []
  /** A failure to answer instead, by call name. */
  failing: Record<string, unknown> = {}
  /** Calls that wait for this before they answer, by call name. */
  held: Record<string, Promise<void>> = {}
  /** What connect answers; its arguments are kept in `paired` with the pairings. */
  remote: RemoteOpen = { database: 'Stock', server: 'till', signed_in_as: 'Ann', address: '10.0.0.5:4000', database_id: null }
  connected = false

  status(): HostingStatus {
    return {
      on: this.on,
      address: this.on ? '10.0.0.2:4100' : null,
      fingerprint: this.on ? '0123456789abcdef'.repeat(4) : null,
      pairing: this.on && this.code !== null ? { code: this.code, seconds_left: this.secondsLeft } : null,
      announced: this.announced,
      wrong_codes: this.wrongCodes,
    }
  }

  private async answer<T>(name: string, value: () => T): Promise<T> {
    this.calls.push(name)
    await this.held[name]
    if (name in this.failing) throw this.failing[name]
    return value()
  }

  service(): SharingService {
    return {
      status: () => this.answer('status', () => this.status()),
      start: () => this.answer('start', () => ((this.on = true), this.status())),
      stop: () => this.answer('stop', () => ((this.on = false), (this.code = null), this.status())),
      beginPairing: () => this.answer('beginPairing', () => ((this.code = 'K7QW-M2PX'), this.status())),
      cancelPairing: () => this.answer('cancelPairing', () => ((this.code = null), this.status())),
      nearby: () => this.answer('nearby', () => this.nearby),
      pair: (host, code, fingerprint) =>
        this.answer('pair', () => {
          this.paired.push({ host, code, fingerprint })
          return { database: 'Stock', server: 'till', fingerprint }
        }),
      connect: (host, login, password) =>
        this.answer('connect', () => {
          this.paired.push({ host, login, password })
          this.connected = true
          return this.remote
        }),
      connection: () => this.answer('connection', () => (this.connected ? this.remote : null)),
      disconnect: () => this.answer('disconnect', () => ((this.connected = false), null)),
      known: () => this.answer('known', () => this.known),
      desks: () => this.answer('desks', () => this.desks),
      stopWaiting: () => this.answer('stopWaiting', () => true),
    }
  }
}
