// The sign-in log as lines: a run of refusals of one kind for one login is one line with its
// count, worded from its newest attempt; every successful sign-in is its own line. A row the
// host folded repeats into counts for each of them.

import type { SignIn, SignInOutcome } from '../generated/protocol'

export interface SignInRun {
  entry: SignIn
  count: number
}

export function signInRuns(entries: readonly SignIn[]): SignInRun[] {
  const runs: SignInRun[] = []
  for (const entry of entries) {
    const last = runs[runs.length - 1]
    // A row of one attempt comes without its count.
    const count = Math.max(1, entry.count ?? 1)
    if (last && entry.outcome !== 'ok' && last.entry.outcome === entry.outcome && last.entry.login === entry.login) last.count += count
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
export function runWording(run: SignInRun, when: string, unknown: { device: string; address: string }): RunWording {
  const { entry } = run
  return {
    key: keys[entry.outcome],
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
