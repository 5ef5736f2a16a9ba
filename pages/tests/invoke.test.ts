// @vitest-environment node
import { afterEach, describe, expect, it, vi } from 'vitest'
import { askEarly, earlyAnswer, forgetEarly, invoke, IpcRefusal, openEnvelope, readPageCall, runPageCall, type Channel } from '../src/shell/invoke'

describe('invoke', () => {
  it('answers the ok value and sends the command with its arguments', async () => {
    const channel = vi.fn<Channel>(async () => '{"ok":{"response":"tables","data":[]}}')
    await expect(invoke('execute', { command: { command: 'list_tables' } }, channel)).resolves.toEqual({
      response: 'tables',
      data: [],
    })
    expect(channel).toHaveBeenCalledWith('execute', { command: { command: 'list_tables' } })
  })

  it.each([
    ['a plain message', '{"err":"this window has closed"}', 'this window has closed'],
    [
      'a command error object',
      '{"err":{"error":"invalid","data":{"message":"no database is open","said":null}}}',
      { error: 'invalid', data: { message: 'no database is open', said: null } },
    ],
  ])('rejects with %s intact', async (_label, text, value) => {
    const failure = await invoke('execute', {}, async () => text).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(IpcRefusal)
    expect((failure as IpcRefusal).value).toEqual(value)
  })

  it('answers null as a value, not as a failure', async () => {
    await expect(invoke('open_report', {}, async () => '{"ok":null}')).resolves.toBeNull()
  })

  it.each(['[]', '{"value":1}', '"ok"', 'null'])('refuses %s as an envelope', (text) => {
    expect(() => openEnvelope(text)).toThrow(/not an envelope/)
  })
})

describe('page calls pushed by the bridge', () => {
  it.each([
    ['{"global":"__orvanNews","argument":7}', { global: '__orvanNews', argument: 7 }],
    ['{"global":"__orvanArrivals"}', { global: '__orvanArrivals' }],
    ['{"global":"alert","argument":1}', undefined],
    ['[1]', undefined],
  ])('reads %s', (text, call) => {
    expect(readPageCall(text)).toEqual(call)
  })

  it('calls a global only when the page has it', () => {
    const news = vi.fn()
    const close = vi.fn()
    runPageCall({ global: '__orvanNews', argument: 3 }, { __orvanNews: news }, close)
    runPageCall({ global: '__orvanArrivals' }, {}, close)
    expect(news).toHaveBeenCalledWith(3)
    expect(close).not.toHaveBeenCalled()
  })

  it('closes the window when the page has no closing global', () => {
    const close = vi.fn()
    runPageCall({ global: '__orvanClosing' }, {}, close)
    expect(close).toHaveBeenCalledOnce()
    const closing = vi.fn()
    runPageCall({ global: '__orvanClosing' }, { __orvanClosing: closing }, close)
    expect(closing).toHaveBeenCalledOnce()
    expect(close).toHaveBeenCalledOnce()
  })
})

describe('answers asked early', () => {
  const tables = { command: { command: 'list_tables' } }
  afterEach(() => void forgetEarly())

  it('gives an early answer to the first call with the same arguments, and asks afresh after it', async () => {
    const early = vi.fn<Channel>(async () => '{"ok":"early"}')
    askEarly([['execute', tables], ['open_report', {}]], early)
    const later = vi.fn<Channel>(async () => '{"ok":"later"}')
    await expect(invoke('execute', { command: { command: 'list_tables' } }, later)).resolves.toBe('early')
    await expect(invoke('execute', tables, later)).resolves.toBe('later')
    // Other arguments are another question.
    await expect(invoke('open_report', { path: '/tmp/a.orvanta' }, later)).resolves.toBe('later')
    expect(later).toHaveBeenCalledTimes(2)
    expect(early).toHaveBeenCalledTimes(2)
    expect(forgetEarly()).toBe(1)
    await expect(invoke('open_report', {}, later)).resolves.toBe('later')
  })

  it('hands its failure to whoever takes it, and to nobody else', async () => {
    const unhandled = vi.fn()
    process.on('unhandledRejection', unhandled)
    askEarly([['execute', tables], ['connection_status', {}]], async (command) =>
      command === 'execute' ? '{"err":"no database is open"}' : Promise.reject(new TypeError('Load failed')),
    )
    const refusal = await invoke('execute', tables, async () => '{"ok":[]}').catch((e: unknown) => e)
    expect(refusal).toBeInstanceOf(IpcRefusal)
    expect((refusal as IpcRefusal).value).toBe('no database is open')
    // The failed one nobody takes is dropped without an unhandled rejection.
    await new Promise((resolve) => setTimeout(resolve, 0))
    expect(forgetEarly()).toBe(1)
    process.off('unhandledRejection', unhandled)
    expect(unhandled).not.toHaveBeenCalled()
  })

  it('leaves an early answer for its taker when it is only looked at', async () => {
    askEarly([['execute', tables]], async () => '{"ok":{"response":"tables","data":[]}}')
    await expect(earlyAnswer('execute', tables)).resolves.toContain('tables')
    await expect(invoke('execute', tables, async () => '{"ok":"later"}')).resolves.toEqual({ response: 'tables', data: [] })
  })
})
