// @vitest-environment node
// The call typed by the command table: what it sends for a command with and without
// arguments, and that an answer asked early is the one a typed call takes.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { typedCall, type Invoke } from '../src/host/adapters'
import { askEarly, forgetEarly, invoke, IpcRefusal, type Channel } from '../src/shell/invoke'

afterEach(() => {
  forgetEarly()
})

describe('a typed call', () => {
  it.each([
    ['a command of no arguments sends an empty object', () => typedCall(recorder)('app_version'), ['app_version', {}]],
    [
      'a command of arguments sends exactly them',
      () => typedCall(recorder)('preview_import', { path: '/d/a.csv', options: { has_header: false } }),
      ['preview_import', { path: '/d/a.csv', options: { has_header: false } }],
    ],
  ] as const)('%s', async (_label, make, sent) => {
    sentCalls.length = 0
    await make()
    expect(sentCalls).toEqual([sent])
  })

  it('takes the answer asked early for a command of no arguments, and sends nothing more', async () => {
    const channel = vi.fn<Channel>(async () => '{"ok":"2.4.0"}')
    askEarly([['app_version', {}]], channel)
    const later = vi.fn<Channel>(async () => '{"ok":"asked again"}')
    const call = typedCall((command, args) => invoke(command, args, later))
    await expect(call('app_version')).resolves.toBe('2.4.0')
    expect(later).not.toHaveBeenCalled()
  })

  it('passes a refusal on as it came', async () => {
    const call = typedCall((command, args) => invoke(command, args, async () => '{"err":"this window has closed"}'))
    const failure = await call('stop_import').catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(IpcRefusal)
    expect((failure as IpcRefusal).value).toBe('this window has closed')
  })
})

const sentCalls: [string, unknown][] = []
const recorder: Invoke = async (command, args) => {
  sentCalls.push([command, args])
  return null
}
