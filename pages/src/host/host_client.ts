// The typed client of the command channel: one method per command kind the pages send.
// Each builds one Command, sends it through the execute adapter, checks the kind of the
// answer (the one the generated command table names for that kind) and hands back its data. Every failure of the adapter leaves as a HostError; an
// answer of the wrong kind leaves as a plain error, since it is the program's fault.

import type {
  CommandAnswers,
  CommandArgs,
  CommandKind,
  Command,
  RelatedTo,
  Response,
  ResponseData,
  ResponseKind,
  RowEdit,
} from '../generated/protocol'
import { noteFileGone } from './file_gone'
import { HostError, member, toHostError } from './host_error'
import { isInt64Text } from './int64'

/** What the client sends through: the desktop's execute command, or a test double. */
export interface ExecuteAdapter {
  execute(command: Command): Promise<unknown>
}

type Args<K extends CommandKind> = Exclude<CommandArgs[K], void>
type AnswerKind<C extends Command> = Extract<CommandAnswers[C['command']], Exclude<ResponseKind, 'done'>>
type Data<R extends ResponseKind> = ResponseData[R]
type Answer<R extends ResponseKind> = Extract<Response, { response: R }>
type WithData<R extends ResponseKind> = { response: R; data: Data<R> }

function isResponse(value: unknown): value is Response {
  return value !== null && typeof value === 'object' && 'response' in value && typeof value.response === 'string'
}

function isKind<R extends ResponseKind>(response: Response, kind: R): response is Answer<R> {
  return response.response === kind
}

/** The answer as the kind asked for, or the plain "asked for" error. */
export function expectKind<R extends ResponseKind>(response: unknown, kind: R): Answer<R> {
  const got = isResponse(response) ? response.response : String(member(response, 'response'))
  if (!isResponse(response) || !isKind(response, kind)) {
    throw new Error(`asked for ${kind} and the host answered ${got}`)
  }
  return response
}

// Every kind but done carries data, so the kind's check is the check of its shape.
function carries<R extends ResponseKind>(response: unknown, kind: R): response is WithData<R> {
  expectKind(response, kind)
  return true
}

function dataOf<R extends Exclude<ResponseKind, 'done'>>(response: unknown, kind: R): Data<R> {
  if (!carries(response, kind)) throw new Error('unreachable')
  return response.data
}

type Extra = Partial<Pick<Args<'check_field_type'>, 'formula' | 'keep_values'>>

export class HostClient {
  constructor(private readonly adapter: ExecuteAdapter) {}

  /** Sends one command; any rejection becomes a HostError naming the command's kind. */
  async run(command: Command): Promise<unknown> {
    try {
      return await this.adapter.execute(command)
    } catch (failure) {
      const error = toHostError(failure, command.command)
      noteFileGone(error)
      throw error
    }
  }

  /** Sends one command and hands back the data of its answer, whose kind the command table
   *  names for the command's kind (a kind given here that the table does not name does not compile). */
  private async ask<C extends Command, R extends AnswerKind<C>>(command: C, kind: R): Promise<Data<R>> {
    return dataOf(await this.run(command), kind)
  }

  private async done(command: Command): Promise<void> {
    expectKind(await this.run(command), 'done')
  }

  // ---- database and tables
  async info() {
    return this.ask({ command: 'describe_database' }, 'database')
  }
  async tables() {
    return this.ask({ command: 'list_tables' }, 'tables')
  }
  async table(table: string) {
    return this.ask({ command: 'describe_table', args: { table } }, 'table')
  }
  async createTable(displayName: string, fields: Args<'create_table'>['fields']) {
    return this.ask({ command: 'create_table', args: { display_name: displayName, fields } }, 'table')
  }
  async renameTable(table: string, displayName: string) {
    return this.ask({ command: 'rename_table', args: { table, display_name: displayName } }, 'table')
  }
  async renameDatabase(displayName: string) {
    await this.done({ command: 'rename_database', args: { display_name: displayName } })
  }
  async dropTable(table: string) {
    await this.done({ command: 'drop_table', args: { table } })
  }
  async setTableFolder(table: string, folder: string | null) {
    return this.ask({ command: 'set_table_folder', args: { table, folder } }, 'table')
  }

  // ---- fields and schema checks
  async addField(table: string, field: Args<'add_field'>['field']) {
    return this.ask({ command: 'add_field', args: { table, field } }, 'table')
  }
  async renameField(table: string, field: string, displayName: string) {
    return this.ask({ command: 'rename_field', args: { table, field, display_name: displayName } }, 'table')
  }
  async dropField(table: string, field: string) {
    return this.ask({ command: 'drop_field', args: { table, field } }, 'table')
  }
  async checkFormula(table: string, formula: string) {
    return this.ask({ command: 'check_formula', args: { table, formula } }, 'formula')
  }
  async addUniqueTogether(table: string, fields: string[]) {
    return this.ask({ command: 'add_unique_together', args: { table, fields } }, 'table')
  }
  async dropUniqueTogether(table: string, fields: string[]) {
    return this.ask({ command: 'drop_unique_together', args: { table, fields } }, 'table')
  }
  async setFieldUnique(table: string, field: string) {
    return this.ask({ command: 'set_field_unique', args: { table, field } }, 'table')
  }
  async clearFieldUnique(table: string, field: string) {
    return this.ask({ command: 'clear_field_unique', args: { table, field } }, 'table')
  }
  async setFieldRequired(table: string, field: string, required: boolean) {
    return this.ask({ command: 'set_field_required', args: { table, field, required } }, 'table')
  }
  async setFieldRules(table: string, field: string, rules: Args<'set_field_rules'>['rules']) {
    return this.ask({ command: 'set_field_rules', args: { table, field, rules } }, 'table')
  }
  async setFieldFormatting(table: string, field: string, formatting: Args<'set_field_formatting'>['formatting']) {
    return this.ask({ command: 'set_field_formatting', args: { table, field, formatting } }, 'table')
  }
  async setFieldDefault(table: string, field: string, defaultValue: Args<'set_field_default'>['default_value']) {
    return this.ask({ command: 'set_field_default', args: { table, field, default_value: defaultValue } }, 'table')
  }
  async fieldUsage(table: string, field: string) {
    return this.ask({ command: 'field_usage', args: { table, field } }, 'usage')
  }
  async reorderFields(table: string, fields: string[]) {
    return this.ask({ command: 'reorder_fields', args: { table, fields } }, 'table')
  }
  async checkFieldType(table: string, field: string, fieldType: Args<'check_field_type'>['field_type'], extra: Extra = {}) {
    const args = { table, field, field_type: fieldType, ...extra }
    return this.ask({ command: 'check_field_type', args }, 'conversion')
  }
  async changeFieldType(table: string, field: string, fieldType: Args<'change_field_type'>['field_type'], extra: Extra = {}) {
    const args = { table, field, field_type: fieldType, ...extra }
    return this.ask({ command: 'change_field_type', args }, 'conversion')
  }
  async checkCalculated(table: string, field: string, fieldType: Args<'check_field_type'>['field_type'], formula: string, keepValues = false) {
    return this.checkFieldType(table, field, fieldType, keepValues ? { formula, keep_values: true } : { formula })
  }
  async calculate(table: string, field: string, fieldType: Args<'change_field_type'>['field_type'], formula: string, keepValues = false) {
    return this.changeFieldType(table, field, fieldType, keepValues ? { formula, keep_values: true } : { formula })
  }

  // ---- records
  async rows(table: string, sort: Args<'query_rows'>['sort'], offset: number, limit: number, find: Args<'query_rows'>['find'] = null) {
    return this.ask({ command: 'query_rows', args: { table, find, sort, offset, limit } }, 'rows')
  }
  async foundIds(table: string, find: Args<'found_ids'>['find'], sort: Args<'found_ids'>['sort']) {
    return this.ask({ command: 'found_ids', args: { table, find, sort } }, 'ids')
  }
  async records(table: string, ids: number[]) {
    return this.ask({ command: 'read_records', args: { table, ids } }, 'records')
  }
  async locateRecord(table: string, id: number, find: Args<'locate_record'>['find'], sort: Args<'locate_record'>['sort'], made: string | null = null) {
    return (await this.ask({ command: 'locate_record', args: { table, id, find, sort, made } }, 'located')).position
  }
  /** Commits `edits`; records they add under `relatedTo` take its join values. */
  async commit(table: string, edits: RowEdit[], relatedTo: RelatedTo | null = null) {
    await this.guardIntegers(table, edits)
    const args = relatedTo === null ? { table, edits } : { table, related_to: relatedTo, edits }
    return this.ask({ command: 'commit_edit', args }, 'committed')
  }
  async restoreDeleted(table: string, ids: number[]) {
    return this.ask({ command: 'restore_deleted', args: { table, ids } }, 'committed')
  }
  async fillField(table: string, find: Args<'fill_field'>['find'], field: string, formula: string, expect: number) {
    return (await this.ask({ command: 'fill_field', args: { table, find, field, formula, expect } }, 'filled')).changed
  }
  async relatedRows(relationship: string, table: string, id: number, sort: Args<'related_rows'>['sort'] = [], offset = 0, limit = 50) {
    return this.ask({ command: 'related_rows', args: { relationship, table, id, sort, offset, limit } }, 'rows')
  }
  async exportCsv(table: string, find: Args<'export_csv'>['find'], sort: Args<'export_csv'>['sort'], path: string) {
    return (await this.ask({ command: 'export_csv', args: { table, find, sort, path } }, 'exported')).records
  }
  async exportCsvText(table: string, find: Args<'export_csv_text'>['find'], sort: Args<'export_csv_text'>['sort']) {
    return this.ask({ command: 'export_csv_text', args: { table, find, sort } }, 'csv_text')
  }
  async ensureSortIndex(table: string, field: string) {
    await this.done({ command: 'ensure_sort_index', args: { table, field } })
  }
  async lockRecord(table: string, id: number) {
    return this.ask({ command: 'lock_record', args: { table, id } }, 'lock')
  }
  async unlockRecord(table: string, id: number) {
    await this.done({ command: 'unlock_record', args: { table, id } })
  }
  async recordHistory(table: string, id: number) {
    return this.ask({ command: 'record_history', args: { table, id } }, 'history')
  }
  async tableHistory(table: string, since: string | null = null, page = 0) {
    return this.ask({ command: 'table_history', args: { table, since, page } }, 'history')
  }
  async catchUp(seen: number) {
    return this.ask({ command: 'catch_up', args: { seen } }, 'news')
  }

  // ---- saved designs
  async finds(table: string) {
    return this.ask({ command: 'list_finds', args: { table } }, 'finds')
  }
  async saveFind(table: string, name: string, find: Args<'save_find'>['find'], renameFrom: string | null = null) {
    await this.done({ command: 'save_find', args: { table, name, find, rename_from: renameFrom } })
  }
  async findUsage(table: string, name: string) {
    return this.ask({ command: 'find_usage', args: { table, name } }, 'find_usage')
  }
  async deleteFind(table: string, name: string) {
    await this.done({ command: 'delete_find', args: { table, name } })
  }
  async forms(table: string) {
    return this.ask({ command: 'list_forms', args: { table } }, 'forms')
  }
  async saveForm(table: string, form: Args<'save_form'>['form'], renameFrom: string | null = null) {
    return this.ask({ command: 'save_form', args: { table, form, rename_from: renameFrom } }, 'form')
  }
  async deleteForm(table: string, name: string) {
    await this.done({ command: 'delete_form', args: { table, name } })
  }
  async macros(table: string) {
    return this.ask({ command: 'list_macros', args: { table } }, 'macros')
  }
  async saveMacro(table: string, macro: Args<'save_macro'>['macro'], renameFrom: string | null = null) {
    return this.ask({ command: 'save_macro', args: { table, macro, rename_from: renameFrom } }, 'macro')
  }
  async deleteMacro(table: string, name: string) {
    await this.done({ command: 'delete_macro', args: { table, name } })
  }
  async macroUsage(table: string, name: string) {
    return this.ask({ command: 'macro_usage', args: { table, name } }, 'macro_usage')
  }
  async queries() {
    return this.ask({ command: 'list_queries' }, 'queries')
  }
  async saveQuery(name: string, query: Args<'save_query'>['query'], renameFrom: string | null = null) {
    await this.done({ command: 'save_query', args: { name, query, rename_from: renameFrom } })
  }
  async deleteQuery(name: string) {
    await this.done({ command: 'delete_query', args: { name } })
  }
  async queryUsage(name: string) {
    return this.ask({ command: 'query_usage', args: { name } }, 'query_usage')
  }
  async runQuery(query: Args<'run_query'>['query']) {
    return this.ask({ command: 'run_query', args: { query } }, 'tabulated')
  }
  async reports() {
    return this.ask({ command: 'list_reports' }, 'reports')
  }
  async saveReport(report: Args<'save_report'>['report'], folder: string | null, renameFrom: string | null = null) {
    return this.ask({ command: 'save_report', args: { report, folder, rename_from: renameFrom } }, 'report')
  }
  async deleteReport(name: string) {
    await this.done({ command: 'delete_report', args: { name } })
  }
  async runReport(report: Args<'run_report'>['report'], answers: Args<'run_report'>['answers'] = []) {
    return this.ask({ command: 'run_report', args: { report, answers } }, 'ran')
  }
  async styles() {
    return this.ask({ command: 'list_styles' }, 'styles')
  }
  async saveStyle(style: Args<'save_style'>['style'], renameFrom: string | null = null) {
    return this.ask({ command: 'save_style', args: { style, rename_from: renameFrom } }, 'style')
  }
  async deleteStyle(name: string) {
    await this.done({ command: 'delete_style', args: { name } })
  }
  async pins() {
    return this.ask({ command: 'list_pins' }, 'pins')
  }
  async pinReport(name: string) {
    return this.ask({ command: 'pin_report', args: { name } }, 'pins')
  }
  async unpinReport(name: string) {
    return this.ask({ command: 'unpin_report', args: { name } }, 'pins')
  }
  async pinQuery(name: string) {
    return this.ask({ command: 'pin_query', args: { name } }, 'pins')
  }
  async unpinQuery(name: string) {
    return this.ask({ command: 'unpin_query', args: { name } }, 'pins')
  }
  async apps() {
    return this.ask({ command: 'list_apps' }, 'apps')
  }
  async saveApp(app: Args<'save_app'>['app'], renameFrom: string | null = null) {
    return this.ask({ command: 'save_app', args: { app, rename_from: renameFrom } }, 'apps')
  }
  async deleteApp(name: string) {
    return this.ask({ command: 'delete_app', args: { name } }, 'apps')
  }
  async reorderApps(names: string[]) {
    return this.ask({ command: 'reorder_apps', args: { names } }, 'apps')
  }
  async relationships() {
    return this.ask({ command: 'list_relationships' }, 'relationships')
  }
  async saveRelationship(relationship: Args<'save_relationship'>['relationship']) {
    return this.ask({ command: 'save_relationship', args: { relationship } }, 'relationship')
  }
  async deleteRelationship(name: string, takeDependants = false) {
    await this.done({ command: 'delete_relationship', args: { name, take_dependants: takeDependants } })
  }

  // ---- people, rights and maintenance
  async users() {
    return this.ask({ command: 'list_users' }, 'users')
  }
  async roles() {
    return this.ask({ command: 'list_roles' }, 'roles')
  }
  async role(role: string) {
    return this.ask({ command: 'describe_role', args: { role } }, 'role')
  }
  async createUser(login: string, displayName: string, password: Args<'create_user'>['password'], role: string) {
    return this.ask({ command: 'create_user', args: { login, display_name: displayName, password, role } }, 'user_id')
  }
  async setPassword(userId: number, password: Args<'set_password'>['password']) {
    await this.done({ command: 'set_password', args: { user_id: userId, password } })
  }
  async setOwnPassword(current: Args<'set_own_password'>['current'], password: Args<'set_own_password'>['password']) {
    await this.done({ command: 'set_own_password', args: { current, password } })
  }
  async setUserActive(userId: number, active: boolean) {
    await this.done({ command: 'set_user_active', args: { user_id: userId, active } })
  }
  async setUserRole(userId: number, role: string) {
    await this.done({ command: 'set_user_role', args: { user_id: userId, role } })
  }
  async deleteUser(userId: number) {
    await this.done({ command: 'delete_user', args: { user_id: userId } })
  }
  async grant(role: string, table: string, permissions: Args<'grant'>['permissions'], filter: string | null = null, fieldAccess: Args<'grant'>['field_access'] = {}) {
    await this.done({ command: 'grant', args: { role, table, permissions, filter, field_access: fieldAccess } })
  }
  async grantApp(role: string, app: string, permissions: Args<'grant_app'>['permissions']) {
    await this.done({ command: 'grant_app', args: { role, app, permissions } })
  }
  async devices() {
    return this.ask({ command: 'list_devices' }, 'devices')
  }
  async revokeDevice(deviceId: number) {
    await this.done({ command: 'revoke_device', args: { device_id: deviceId } })
  }
  async signIns(since: string | null = null, page = 0) {
    return this.ask({ command: 'sign_ins', args: { since, page } }, 'sign_ins')
  }
  async enterMaintenance(force: boolean) {
    return this.ask({ command: 'enter_maintenance', args: { force } }, 'maintenance')
  }
  async leaveMaintenance() {
    return this.ask({ command: 'leave_maintenance' }, 'maintenance')
  }

  // ---- changes that land together: one transaction from begin to end, undone whole
  async beginChanges() {
    await this.done({ command: 'begin_changes' })
  }
  async endChanges(keep: boolean) {
    await this.done({ command: 'end_changes', args: { keep } })
  }

  // An integer text outside 64 bits is refused here with the record the host would send,
  // so the grid words it the same way.
  private async guardIntegers(table: string, edits: RowEdit[]): Promise<void> {
    for (const edit of edits) {
      if (member(edit, 'edit') === 'delete') continue
      const values = member(edit, 'values')
      if (values === null || typeof values !== 'object') continue
      for (const [field, value] of Object.entries(values)) {
        const got = member(value, 'value')
        if (member(value, 'type') !== 'integer' || typeof got !== 'string' || isInt64Text(got)) continue
        const name = await this.fieldName(table, field)
        const trimmed = got.trim()
        throw new HostError({
          error: 'invalid',
          data: {
            message: `'${trimmed}' is out of range for ${name}`,
            said: { key: 'value.outOfRange', params: { field: name, got: trimmed } },
          },
        })
      }
    }
  }

  private async fieldName(table: string, field: string): Promise<string> {
    const fields = member(await this.table(table), 'fields')
    const found = Array.isArray(fields) ? fields.find((f) => member(f, 'ident') === field) : undefined
    const name = member(found, 'display_name')
    return typeof name === 'string' ? name : field
  }
}
