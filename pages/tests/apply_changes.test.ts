// @vitest-environment node
// Applying a template runs every command inside one set of changes: begun before the checks,
// kept only when everything went through, undone on any failure (the checks' own refusals,
// the program's refusals, a failed keep).
import { describe, expect, it } from 'vitest'
import { applyTemplate } from '../src/apps/apply'
import { readTemplate } from '../src/apps/template'
import { TemplateRefusal } from '../src/apps/template_refusal'
import type { Command } from '../src/generated/protocol'
import { HostClient } from '../src/host/host_client'
import { HostError } from '../src/host/host_error'

const template = readTemplate(
  JSON.stringify({
    format: 'orvanta-template',
    version: 1,
    name: 'Shop',
    tables: [{ name: 'Customers', fields: [{ name: 'Name', type: { kind: 'text', max_len: 80 } }] }],
  }),
)

const customers = {
  ident: 'customers',
  display_name: 'Customers',
  fields: [{ ident: 'name', display_name: 'Name', field_type: { kind: 'text', max_len: 80 }, calculated: false }],
}

/** A host that answers what applying this template asks, refusing `refused` when sent. */
function host(refused: Partial<Record<string, string>> = {}, apps: unknown[] = []) {
  const sent: string[] = []
  const answers: Record<string, unknown> = {
    begin_changes: { response: 'done' },
    end_changes: { response: 'done' },
    list_apps: { response: 'apps', data: apps },
    list_tables: { response: 'tables', data: [] },
    list_relationships: { response: 'relationships', data: [] },
    create_table: { response: 'table', data: customers },
    save_app: { response: 'apps', data: [{ name: 'Shop', tables: ['customers'] }] },
    list_reports: { response: 'reports', data: [] },
    list_queries: { response: 'queries', data: [] },
  }
  const client = new HostClient({
    execute: async (command: Command) => {
      const word = command.command === 'end_changes' ? `end_changes ${command.args.keep ? 'keep' : 'undo'}` : command.command
      sent.push(word)
      const key = refused[word]
      if (key) return Promise.reject({ error: 'conflict', data: { what: key, said: { key, params: {} } } })
      if (!(command.command in answers)) throw new Error(`unexpected ${command.command}`)
      return answers[command.command]
    },
  })
  return { client, sent }
}

describe('applying a template as one set of changes', () => {
  it('begins before the checks and keeps the set once every command went through', async () => {
    const { client, sent } = host()
    const made = await applyTemplate(client, template)
    expect(made.map((d) => d.ident)).toEqual(['customers'])
    expect(sent[0]).toBe('begin_changes')
    expect(sent.at(-1)).toBe('end_changes keep')
    expect(sent.filter((w) => w.startsWith('end_changes'))).toEqual(['end_changes keep'])
    // Nothing is taken back by hand any more.
    expect(sent.filter((w) => w.startsWith('drop_') || w.startsWith('delete_'))).toEqual([])
  })

  it.each([
    ['a refusal of the checks', {}, [{ name: 'shop', tables: ['orders'] }], TemplateRefusal, 'templateRefusal.alreadyHere'],
    ['a refusal of the program half way', { save_app: 'apps.nameTaken' }, [], HostError, 'apps.nameTaken'],
    ['a refusal to keep the set', { 'end_changes keep': 'changeSet.lost' }, [], HostError, 'changeSet.lost'],
  ] as const)('undoes the set after %s and reports that failure', async (_, refused, apps, kind, key) => {
    const { client, sent } = host(refused, [...apps])
    const failure = await applyTemplate(client, template).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(kind)
    expect(failure instanceof TemplateRefusal ? failure.key : (failure as HostError).said?.key).toBe(key)
    expect(sent[0]).toBe('begin_changes')
    expect(sent.at(-1)).toBe('end_changes undo')
  })

  it('sends nothing more when the set cannot begin, and reports why', async () => {
    const { client, sent } = host({ begin_changes: 'changeSet.underWay' })
    const failure = await applyTemplate(client, template).catch((e: unknown) => e)
    expect((failure as HostError).said?.key).toBe('changeSet.underWay')
    expect(sent).toEqual(['begin_changes'])
  })

  it('reports the failure itself when undoing the set fails too', async () => {
    const { client, sent } = host({ create_table: 'schema.tableTaken', 'end_changes undo': 'changeSet.underWay' })
    const failure = await applyTemplate(client, template).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(TemplateRefusal)
    expect((failure as TemplateRefusal).key).toBe('templateRefusal.alreadyHere')
    expect(sent.at(-1)).toBe('end_changes undo')
  })
})
