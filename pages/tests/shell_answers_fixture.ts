// Whole answers of the shell's commands for fakes: each as the program writes it, with what a
// test names put over it, so a fake answers nothing the program could not.

import type {
  BackupStatus,
  HostingStatus,
  KnownHost,
  LinkKinds,
  NearbyHost,
  OpenReport,
  RecentDatabase,
  RemoteOpen,
  RestoreList,
} from '../src/generated/shell_records'

export const openReportOf = (over: Partial<OpenReport> = {}): OpenReport => ({
  database: '/tmp/Shop.crv',
  display_name: 'Shop',
  created: false,
  restore: null,
  backups: '/tmp/Shop Backups',
  off_machine: null,
  off_machine_error: null,
  backups_running: false,
  database_id: null,
  copied_from: null,
  backup_of: null,
  backup_taken_at: null,
  log_set_aside: null,
  ...over,
})

export const recentOf = (over: Partial<RecentDatabase> & Pick<RecentDatabase, 'path'>): RecentDatabase => ({
  display_name: '',
  last_opened: '2026-01-01 09:00:00',
  exists: true,
  database_id: null,
  set_aside: false,
  ...over,
})

export const restoreListOf = (over: Partial<RestoreList> = {}): RestoreList => ({
  points: [],
  off_machine: null,
  off_machine_error: null,
  pending: null,
  replaced: [],
  ...over,
})

export const backupStatusOf = (over: Partial<BackupStatus> = {}): BackupStatus => ({
  snapshots: 0,
  latest: null,
  total_bytes: 0,
  failures: 0,
  last_error: null,
  same_disk_as_database: false,
  remote: null,
  remote_snapshots: 0,
  remote_error: null,
  replaced_copies: 0,
  replaced_bytes: 0,
  oldest_replaced: null,
  remote_in_clear: false,
  last_error_said: null,
  remote_error_said: null,
  ...over,
})

export const hostingOf = (over: Partial<HostingStatus> = {}): HostingStatus => ({
  on: false,
  address: null,
  fingerprint: null,
  pairing: null,
  announced: true,
  wrong_codes: 0,
  ...over,
})

export const nearbyOf = (over: Partial<NearbyHost> & Pick<NearbyHost, 'database'>): NearbyHost => ({
  instance: over.database,
  server: 'till',
  address: null,
  addresses: [],
  fingerprint: 'a'.repeat(64),
  protocol: 2,
  ...over,
})

export const knownOf = (over: Partial<KnownHost> & Pick<KnownHost, 'database'>): KnownHost => ({
  server: 'till',
  fingerprint: 'a'.repeat(64),
  address: null,
  database_id: null,
  last_connected: null,
  ...over,
})

export const remoteOf = (over: Partial<RemoteOpen> = {}): RemoteOpen => ({
  database: 'Stock',
  server: 'till',
  signed_in_as: 'Ann',
  address: '10.0.0.5:4000',
  database_id: null,
  ...over,
})

export const linkKindsOf = (over: Partial<LinkKinds> = {}): LinkKinds => ({
  built_in: ['https', 'http', 'mailto', 'tel', 'file', 'orvan'],
  added: [],
  never: [],
  ignored: [],
  ...over,
})

/** A command the test does not expect to be called: it fails as the call would. */
export const notAsked = async (): Promise<never> => {
  throw new Error('this test does not expect that call')
}
