// A command channel answered from a table of handlers, one per command kind, that keeps what
// was sent; a kind without a handler is refused as the engine refuses what it cannot carry out.

import type { Command } from '../src/generated/protocol'
import { install, uninstallAll, type Services } from '../src/host/services'

type Handler = (args: unknown) => unknown

export class FakeChannel {
  sent: Command[] = []
  handlers: Record<string, Handler> = {}

  constructor(handlers: Record<string, Handler> = {}) {
    this.handlers = handlers
  }

  on(kind: string, handler: Handler): this {
    this.handlers[kind] = handler
    return this
  }

  kinds(): string[] {
    return this.sent.map((command) => command.command)
  }

  count(kind: string): number {
    return this.kinds().filter((k) => k === kind).length
  }

  async execute(command: Command): Promise<unknown> {
    this.sent.push(structuredClone(command))
    const handler = this.handlers[command.command]
    if (!handler) throw { error: 'internal', data: { message: `cannot carry out ${command.command} yet` } }
    return handler('args' in command ? command.args : undefined)
  }

  /** Installs this channel as the page's host, with any other services given. */
  install(others: Partial<Services> = {}): this {
    uninstallAll()
    install({ host: { execute: (command) => this.execute(command) }, ...others })
    return this
  }
}

export const answer = (response: string, data?: unknown) => (data === undefined ? { response } : { response, data })

/** A field as describe_table answers it: plain, of the kind given, with `more` over that. */
export const describedField = (ident: string, kind: string, order: number, more: Record<string, unknown> = {}) => ({
  ident,
  display_name: ident[0]!.toUpperCase() + ident.slice(1),
  field_type: { kind },
  required: false,
  unique: false,
  display_order: order,
  calculated: false,
  formula: null,
  summarises: false,
  default_value: null,
  formatting: [],
  read_only: false,
  rules: [],
  ...more,
})
