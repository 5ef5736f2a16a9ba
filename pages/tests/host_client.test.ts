// @vitest-environment node
import { describe, expect, it } from 'vitest'
import type { Command, RowEdit } from '../src/generated/protocol'
import { HostClient, type ExecuteAdapter } from '../src/host/host_client'
import { HostError, toHostError } from '../src/host/host_error'
import { isInt64Text } from '../src/host/int64'
import { IpcRefusal } from '../src/shell/invoke'

// Answers each command with `answer(command)` and keeps what was sent.
function recording(answer: (command: Command) => unknown) {
  const sent: Command[] = []
  const adapter: ExecuteAdapter = {
    execute: async (command) => {
      sent.push(command)
      return answer(command)
    },
  }
  return { sent, client: new HostClient(adapter) }
}

type Row = [method: string, args: unknown[], kind: string, keys: string[] | null, answer: string, returns: string]

// Method, its arguments, the command kind, the args keys sent (null: no args member), the
// response kind expected, and what the method hands back: "data", "nothing" or a member.
const methods: Row[] = [
  ['info', [], 'describe_database', null, 'database', 'data'],
  ['tables', [], 'list_tables', null, 'tables', 'data'],
  ['table', ['t'], 'describe_table', ['table'], 'table', 'data'],
  ['createTable', ['T', []], 'create_table', ['display_name', 'fields'], 'table', 'data'],
  ['renameTable', ['t', 'T'], 'rename_table', ['table', 'display_name'], 'table', 'data'],
  ['renameDatabase', ['D'], 'rename_database', ['display_name'], 'done', 'nothing'],
  ['dropTable', ['t'], 'drop_table', ['table'], 'done', 'nothing'],
  ['setTableFolder', ['t', 'F'], 'set_table_folder', ['table', 'folder'], 'table', 'data'],
  ['addField', ['t', {}], 'add_field', ['table', 'field'], 'table', 'data'],
  ['renameField', ['t', 'f', 'F'], 'rename_field', ['table', 'field', 'display_name'], 'table', 'data'],
  ['dropField', ['t', 'f'], 'drop_field', ['table', 'field'], 'table', 'data'],
  ['checkFormula', ['t', '1'], 'check_formula', ['table', 'formula'], 'formula', 'data'],
  ['addUniqueTogether', ['t', ['a']], 'add_unique_together', ['table', 'fields'], 'table', 'data'],
  ['dropUniqueTogether', ['t', ['a']], 'drop_unique_together', ['table', 'fields'], 'table', 'data'],
  ['setFieldUnique', ['t', 'f'], 'set_field_unique', ['table', 'field'], 'table', 'data'],
  ['clearFieldUnique', ['t', 'f'], 'clear_field_unique', ['table', 'field'], 'table', 'data'],
  ['setFieldRequired', ['t', 'f', true], 'set_field_required', ['table', 'field', 'required'], 'table', 'data'],
  ['setFieldRules', ['t', 'f', []], 'set_field_rules', ['table', 'field', 'rules'], 'table', 'data'],
  ['setFieldFormatting', ['t', 'f', []], 'set_field_formatting', ['table', 'field', 'formatting'], 'table', 'data'],
  ['setFieldDefault', ['t', 'f', null], 'set_field_default', ['table', 'field', 'default_value'], 'table', 'data'],
  ['fieldUsage', ['t', 'f'], 'field_usage', ['table', 'field'], 'usage', 'data'],
  ['reorderFields', ['t', ['a']], 'reorder_fields', ['table', 'fields'], 'table', 'data'],
  ['checkFieldType', ['t', 'f', 'Memo'], 'check_field_type', ['table', 'field', 'field_type'], 'conversion', 'data'],
  ['changeFieldType', ['t', 'f', 'Memo'], 'change_field_type', ['table', 'field', 'field_type'], 'conversion', 'data'],
  ['rows', ['t', [], 0, 50], 'query_rows', ['table', 'find', 'sort', 'offset', 'limit'], 'rows', 'data'],
  ['foundIds', ['t', null, []], 'found_ids', ['table', 'find', 'sort'], 'ids', 'data'],
  ['records', ['t', [1]], 'read_records', ['table', 'ids'], 'records', 'data'],
  ['locateRecord', ['t', 1, null, []], 'locate_record', ['table', 'id', 'find', 'sort', 'made'], 'located', 'position'],
  ['commit', ['t', []], 'commit_edit', ['table', 'edits'], 'committed', 'data'],
  ['restoreDeleted', ['t', [1]], 'restore_deleted', ['table', 'ids'], 'committed', 'data'],
  ['fillField', ['t', null, 'f', '1', 3], 'fill_field', ['table', 'find', 'field', 'formula', 'expect'], 'filled', 'changed'],
  ['relatedRows', ['r', 't', 1], 'related_rows', ['relationship', 'table', 'id', 'sort', 'offset', 'limit'], 'rows', 'data'],
  ['exportCsv', ['t', null, [], '/x.csv'], 'export_csv', ['table', 'find', 'sort', 'path'], 'exported', 'records'],
  ['exportCsvText', ['t', null, []], 'export_csv_text', ['table', 'find', 'sort'], 'csv_text', 'data'],
  ['ensureSortIndex', ['t', 'f'], 'ensure_sort_index', ['table', 'field'], 'done', 'nothing'],
  ['lockRecord', ['t', 1], 'lock_record', ['table', 'id'], 'lock', 'data'],
  ['unlockRecord', ['t', 1], 'unlock_record', ['table', 'id'], 'done', 'nothing'],
  ['recordHistory', ['t', 1], 'record_history', ['table', 'id'], 'history', 'data'],
  ['tableHistory', ['t'], 'table_history', ['table', 'since', 'page'], 'history', 'data'],
  ['catchUp', [0], 'catch_up', ['seen'], 'news', 'data'],
  ['finds', ['t'], 'list_finds', ['table'], 'finds', 'data'],
  ['saveFind', ['t', 'n', { requests: [] }], 'save_find', ['table', 'name', 'find', 'rename_from'], 'done', 'nothing'],
  ['findUsage', ['t', 'n'], 'find_usage', ['table', 'name'], 'find_usage', 'data'],
  ['deleteFind', ['t', 'n'], 'delete_find', ['table', 'name'], 'done', 'nothing'],
  ['forms', ['t'], 'list_forms', ['table'], 'forms', 'data'],
  ['saveForm', ['t', {}], 'save_form', ['table', 'form', 'rename_from'], 'form', 'data'],
  ['deleteForm', ['t', 'n'], 'delete_form', ['table', 'name'], 'done', 'nothing'],
  ['macros', ['t'], 'list_macros', ['table'], 'macros', 'data'],
  ['saveMacro', ['t', {}], 'save_macro', ['table', 'macro', 'rename_from'], 'macro', 'data'],
  ['deleteMacro', ['t', 'n'], 'delete_macro', ['table', 'name'], 'done', 'nothing'],
  ['macroUsage', ['t', 'n'], 'macro_usage', ['table', 'name'], 'macro_usage', 'data'],
  ['queries', [], 'list_queries', null, 'queries', 'data'],
  ['saveQuery', ['n', {}], 'save_query', ['name', 'query', 'rename_from'], 'done', 'nothing'],
  ['deleteQuery', ['n'], 'delete_query', ['name'], 'done', 'nothing'],
  ['queryUsage', ['n'], 'query_usage', ['name'], 'query_usage', 'data'],
  ['runQuery', [{}], 'run_query', ['query'], 'tabulated', 'data'],
  ['reports', [], 'list_reports', null, 'reports', 'data'],
  ['saveReport', [{}, null], 'save_report', ['report', 'folder', 'rename_from'], 'report', 'data'],
  ['deleteReport', ['n'], 'delete_report', ['name'], 'done', 'nothing'],
  ['runReport', [{}], 'run_report', ['report', 'answers'], 'ran', 'data'],
  ['styles', [], 'list_styles', null, 'styles', 'data'],
  ['saveStyle', [{}], 'save_style', ['style', 'rename_from'], 'style', 'data'],
  ['deleteStyle', ['n'], 'delete_style', ['name'], 'done', 'nothing'],
  ['pins', [], 'list_pins', null, 'pins', 'data'],
  ['pinReport', ['n'], 'pin_report', ['name'], 'pins', 'data'],
  ['unpinReport', ['n'], 'unpin_report', ['name'], 'pins', 'data'],
  ['pinQuery', ['n'], 'pin_query', ['name'], 'pins', 'data'],
  ['unpinQuery', ['n'], 'unpin_query', ['name'], 'pins', 'data'],
  ['apps', [], 'list_apps', null, 'apps', 'data'],
  ['saveApp', [{}], 'save_app', ['app', 'rename_from'], 'apps', 'data'],
  ['deleteApp', ['n'], 'delete_app', ['name'], 'apps', 'data'],
  ['reorderApps', [['a']], 'reorder_apps', ['names'], 'apps', 'data'],
  ['relationships', [], 'list_relationships', null, 'relationships', 'data'],
  ['saveRelationship', [{}], 'save_relationship', ['relationship'], 'relationship', 'data'],
  ['deleteRelationship', ['n'], 'delete_relationship', ['name', 'take_dependants'], 'done', 'nothing'],
  ['users', [], 'list_users', null, 'users', 'data'],
  ['roles', [], 'list_roles', null, 'roles', 'data'],
  ['role', ['r'], 'describe_role', ['role'], 'role', 'data'],
  ['createUser', ['l', 'L', 'pw', 'r'], 'create_user', ['login', 'display_name', 'password', 'role'], 'user_id', 'data'],
  ['setPassword', [1, 'pw'], 'set_password', ['user_id', 'password'], 'done', 'nothing'],
  ['setOwnPassword', ['a', 'b'], 'set_own_password', ['current', 'password'], 'done', 'nothing'],
  ['setUserActive', [1, true], 'set_user_active', ['user_id', 'active'], 'done', 'nothing'],
  ['setUserRole', [1, 'r'], 'set_user_role', ['user_id', 'role'], 'done', 'nothing'],
  ['deleteUser', [1], 'delete_user', ['user_id'], 'done', 'nothing'],
  ['grant', ['r', 't', {}], 'grant', ['role', 'table', 'permissions', 'filter', 'field_access'], 'done', 'nothing'],
  ['grantApp', ['r', 'a', {}], 'grant_app', ['role', 'app', 'permissions'], 'done', 'nothing'],
  ['devices', [], 'list_devices', null, 'devices', 'data'],
  ['revokeDevice', [1], 'revoke_device', ['device_id'], 'done', 'nothing'],
  ['signIns', [], 'sign_ins', ['since', 'page'], 'sign_ins', 'data'],
  ['enterMaintenance', [false], 'enter_maintenance', ['force'], 'maintenance', 'data'],
  ['leaveMaintenance', [], 'leave_maintenance', null, 'maintenance', 'data'],
]

const payload = { position: 4, changed: 2, records: 9, marker: 'payload' }

function call(client: HostClient, method: string, args: unknown[]): Promise<unknown> {
  const fn: unknown = Reflect.get(client, method)
  if (typeof fn !== 'function') throw new Error(`HostClient has no method ${method}`)
  return Promise.resolve(fn.apply(client, args))
}

describe('HostClient methods', () => {
  it('covers 91 command kinds, each once, never ping', () => {
    const kinds = new Set(methods.map((row) => row[2]))
    expect(methods).toHaveLength(91)
    expect(kinds.size).toBe(91)
    expect(kinds.has('ping')).toBe(false)
  })

  it.each(methods)('%s sends %s', async (method, args, kind, keys, answer, returns) => {
    const { sent, client } = recording(() => (answer === 'done' ? { response: 'done' } : { response: answer, data: payload }))
    const result = await call(client, method, args)
    expect(sent).toHaveLength(1)
    const command = sent[0]!
    expect(command.command).toBe(kind)
    if (keys === null) expect('args' in command).toBe(false)
    else expect('args' in command ? Object.keys(command.args) : null).toEqual(keys)
    if (returns === 'nothing') expect(result).toBeUndefined()
    else if (returns === 'data') expect(result).toEqual(payload)
    else expect(result).toBe(Reflect.get(payload, returns))
  })

  it.each(methods)('%s refuses an answer of another kind', async (method, args, _kind, _keys, answer) => {
    const other = answer === 'done' ? 'table' : 'done'
    const { client } = recording(() => ({ response: other, data: payload }))
    const failure = await call(client, method, args).catch((e: unknown) => e)
    expect(failure).not.toBeInstanceOf(HostError)
    expect((failure as Error).message).toBe(`asked for ${answer} and the host answered ${other}`)
  })

  it('passes the defaults positionally', async () => {
    const { sent, client } = recording((c) => (c.command === 'related_rows' ? { response: 'rows', data: {} } : { response: 'done' }))
    await client.relatedRows('Owner', 'pets', 7)
    await client.saveFind('pets', 'Cats', { requests: [] })
    await client.deleteRelationship('Owner')
    await client.checkCalculated('pets', 'age', { kind: 'integer' }, 'years(born)', true).catch(() => undefined)
    expect(sent.map((c) => ('args' in c ? c.args : null))).toEqual([
      { relationship: 'Owner', table: 'pets', id: 7, sort: [], offset: 0, limit: 50 },
      { table: 'pets', name: 'Cats', find: { requests: [] }, rename_from: null },
      { name: 'Owner', take_dependants: false },
      { table: 'pets', field: 'age', field_type: { kind: 'integer' }, formula: 'years(born)', keep_values: true },
    ])
  })

  it('answers a bare null position from locateRecord', async () => {
    const { client } = recording(() => ({ response: 'located', data: { position: null } }))
    await expect(client.locateRecord('pets', 3, null, [])).resolves.toBeNull()
  })
})

describe('HostError', () => {
  it.each([
    [{ error: 'not_found', data: { what: 'table pets', said: null } }, 'not found: table pets'],
    [{ error: 'conflict', data: { what: 'name taken', said: null } }, 'conflict: name taken'],
    [{ error: 'stale', data: { table: 'T', rows: [4, 5, 9] } }, "3 row(s) in 'T' changed since you read them"],
    [{ error: 'invalid', data: { message: 'bad', said: null } }, 'invalid request: bad'],
    [{ error: 'denied', data: { action: 'delete', said: null } }, 'not permitted: delete'],
    [{ error: 'internal', data: { message: 'disk' } }, 'internal error: disk'],
  ])('words %j in English', (record, message) => {
    const error = toHostError(new IpcRefusal(record))
    expect(error).toBeInstanceOf(HostError)
    expect(error.name).toBe('HostError')
    expect(error.message).toBe(message)
    expect(error.kind).toBe(record.error)
    expect(error.cause).toEqual(record)
  })

  it('keeps the stale rows only for a stale refusal', () => {
    expect(toHostError({ error: 'stale', data: { table: 'T', rows: [4, 5, 9] } }).staleRows).toEqual([4, 5, 9])
    expect(toHostError({ error: 'invalid', data: { message: 'x', said: null, rows: [1] } }).staleRows).toEqual([])
  })

  it('has no said for stale and internal records', () => {
    const said = { key: 'k.x', params: {} }
    expect(toHostError({ error: 'invalid', data: { message: 'm', said } }).said).toEqual(said)
    expect(toHostError({ error: 'internal', data: { message: 'm', said } }).said).toBeNull()
    expect(toHostError({ error: 'stale', data: { table: 'T', rows: [], said } }).said).toBeNull()
  })

  it('returns a HostError unchanged', () => {
    const error = toHostError('x')
    expect(toHostError(error)).toBe(error)
  })

  it('turns a plain text thrown during rows into an internal error naming query_rows', async () => {
    const client = new HostClient({ execute: () => Promise.reject('the pipe broke') })
    const failure = await client.rows('pets', [], 0, 50).catch((e: unknown) => e)
    expect(failure).toBeInstanceOf(HostError)
    expect((failure as HostError).kind).toBe('internal')
    expect((failure as HostError).message).toBe('the host failed while running query_rows: the pipe broke')
    expect((failure as HostError).cause).toEqual({ error: 'internal', data: { message: 'the pipe broke' } })
  })

  it('words a thrown error without a command', () => {
    expect(toHostError(new Error('gone')).message).toBe('the host failed: gone')
    expect(toHostError(new IpcRefusal('this window has closed')).message).toBe('the host failed: this window has closed')
  })
})

describe('64-bit integer guard', () => {
  it.each([
    ['9223372036854775807', true],
    ['-9223372036854775808', true],
    ['  42 ', true],
    ['9223372036854775808', false],
    ['-9223372036854775809', false],
    ['', false],
    ['0x10', false],
    ['1e3', false],
    ['12 34', false],
  ])('%j is valid: %s', (text, valid) => {
    expect(isInt64Text(text)).toBe(valid)
  })

  const table = { ident: 'pets', display_name: 'Pets', fields: [{ ident: 'tag', display_name: 'Tag number' }] }

  it('refuses an insert of 9223372036854775808 before anything is committed', async () => {
    const { sent, client } = recording(() => ({ response: 'table', data: table }))
    const edits: RowEdit[] = [{ edit: 'insert', values: { tag: { type: 'integer', value: ' 9223372036854775808' } } }]
    const failure = await client.commit('pets', edits).catch((e: unknown) => e)
    expect(sent.map((c) => c.command)).toEqual(['describe_table'])
    expect(failure).toBeInstanceOf(HostError)
    expect((failure as HostError).cause).toEqual({
      error: 'invalid',
      data: {
        message: "'9223372036854775808' is out of range for Tag number",
        said: { key: 'value.outOfRange', params: { field: 'Tag number', got: '9223372036854775808' } },
      },
    })
  })

  it('names the field by its identifier when the table does not list it', async () => {
    const { client } = recording(() => ({ response: 'table', data: table }))
    const edits: RowEdit[] = [{ edit: 'update', id: 1, version: 0, values: { gone: { type: 'integer', value: 'x' } } }]
    const failure = (await client.commit('pets', edits).catch((e: unknown) => e)) as HostError
    expect(failure.message).toBe("invalid request: 'x' is out of range for gone")
  })

  it('sends the smallest integer, deletes and other types as they are', async () => {
    const { sent, client } = recording(() => ({ response: 'committed', data: { inserted: [1], updated: 0, deleted: 1 } }))
    const edits: RowEdit[] = [
      { edit: 'insert', values: { tag: { type: 'integer', value: '-9223372036854775808' }, note: { type: 'text', value: '99999999999999999999' } } },
      { edit: 'delete', id: 3, version: 1 },
    ]
    await client.commit('pets', edits)
    expect(sent.map((c) => c.command)).toEqual(['commit_edit'])
  })
})
