// The sign-in log as lines: a run of refusals of one kind for one login is one line with its
// count, worded from its newest attempt; every row of successful sign-ins is its own line.
// A row the host folded repeats into counts for each of them, successes as refusals. Past a few rows a minute, the host counts
// the refusals of computers that are not paired on one row per kind for the minute, with no
// login, computer or address: that row is the rest of those computers, not a login.

import type { SignIn, SignInOutcome } from '../generated/protocol'

export interface SignInRun {
  entry: SignIn
  count: number
}

/** The row counting the rest of the refusals of computers that are not paired. */
export function isOthersRow(entry: SignIn): boolean {
  return entry.outcome !== 'ok' && entry.login === '' && entry.address === null && entry.device_id === null && entry.user_id === null
}

export function signInRuns(entries: readonly SignIn[]): SignInRun[] {
  const runs: SignInRun[] = []
  for (const entry of entries) {
    const last = runs[runs.length - 1]
    // A row of one attempt comes without its count.
    const count = Math.max(1, entry.count ?? 1)
    const same =
      last && entry.outcome !== 'ok' && last.entry.outcome === entry.outcome && last.entry.login === entry.login && isOthersRow(last.entry) === isOthersRow(entry)
    if (same) last.count += count
    else runs.push({ entry, count })
  }
  return runs
}

const keys: Record<SignInOutcome, string> = {
  ok: 'signins.ok',
  wrong_password: 'signins.wrongPassword',
  unknown_login: 'signins.unknownLogin',
  suspended: 'signins.suspended',
  device_revoked: 'signins.deviceRevoked',
  throttled: 'signins.throttled',
}

export interface RunWording {
  key: string
  params: { name: string; login: string; device: string; where: string; when: string; count: number }
}

/** The catalogue key and parameters of a run's line; `unknown` holds the words for a
 *  computer that is not paired and for an address nobody knows. */
// The rest of the unpaired computers' refusals: refused as not paired, or for their wait.
const othersKeys: Partial<Record<SignInOutcome, string>> = {
  device_revoked: 'signins.othersNotPaired',
  throttled: 'signins.othersThrottled',
}

export function runWording(run: SignInRun, when: string, unknown: { device: string; address: string }): RunWording {
  const { entry } = run
  const others = isOthersRow(entry)
  return {
    key: others ? (othersKeys[entry.outcome] ?? 'signins.othersRefused') : keys[entry.outcome],
    params: {
      name: entry.person ?? entry.login,
      login: entry.login,
      device: entry.device_name ?? unknown.device,
      where: entry.address ?? entry.device_name ?? unknown.address,
      when,
      count: run.count,
    },
  }
}
