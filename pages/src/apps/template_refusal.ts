// Why a design template cannot be written, read or applied: a page message under
// "templateRefusal." with its parameters, whose own message is the English text for logs and
// tests; the screens word the key in the user's language.

import { PageMessage } from '../i18n/render'

export const templateRefusalEnglish: Record<string, string> = {
  noApp: 'there is no app called “{name}”',
  noField: 'the template names a field “{field}” that “{table}” does not have',
  noTable: 'the template names a table “{table}” it does not make',
  noJoin: 'the template names a relationship “{join}” it does not make',
  noFarTable: 'the template’s relationship “{join}” leads to a table “{table}” it does not make',
  brokenField:
    '“{field}” in {table} can no longer be worked out ({message}), so a template of “{name}” could not be made again. Mend or delete that field, then export it again.',
  'outside.summary': '“{field}” in {table} adds up {far} through “{join}”',
  'outside.form': 'the form “{form}” lists {far} through “{join}”',
  'outside.report': 'the report “{report}” prints from {far} through “{join}”',
  'outside.button':
    'the button “{button}” on the form “{form}” previews the report “{report}”, which is not part of this app',
  'outside.print':
    'the button “{button}” on the form “{form}” prints the report “{report}”, which is not part of this app',
  'outside.related': 'the button “{button}” on the form “{form}” shows {far} through “{join}”',
  'outside.opens':
    'the button “{button}” on the form “{form}” opens the saved summary “{query}”, which is not part of this app',
  'outside.macro': 'the macro “{macro}” previews the report “{report}”, which is not part of this app',
  'outside.app':
    '“{name}” uses a table that is not part of the app, so a template made from it would not work: {problems}. Add {tables} to the app, then export it again. | “{name}” uses tables that are not part of the app, so a template made from it would not work: {problems}. Add {tables} to the app, then export it again.',
  alreadyHere:
    '“{name}” is already in this database — switch to it with the app switcher, or rename it on the Apps screen to make another',
  cannotShare:
    '“{name}” would share the “{table}” table already in this database, but its “{field}” field holds a different kind of value; rename the table or that field before using “{name}”',
  cannotShareWorked:
    '“{name}” would share the “{table}” table already in this database, but its “{field}” field is typed in here where the template works it out; rename that field before using “{name}”',
  joinTaken:
    'this database already has a relationship called {joins}; rename it before using “{name}” | this database already has relationships called {joins}; rename them before using “{name}”',
  'file.tooLarge': 'this file is too large to be a template; a template is the design of an app, not its records',
  'file.notJson': 'this is not a template file: it is not JSON',
  'file.tooDeep':
    'this is not a template file: its parts are nested deeper than any template’s ({limit} level) | this is not a template file: its parts are nested deeper than any template’s ({limit} levels)',
  'file.twice': 'this is not a template file: it gives “{name}” twice in one place',
  'file.notTemplate': 'this is not a template file',
  'file.notOurs': 'this is not an Orvanta template file',
  'file.newer': 'this template was written by a newer Orvanta (format {version})',
  'file.noName': 'the template has no name',
  'file.noTables': 'the template has no tables',
  'file.badTable': 'a table in the template has no name or no fields',
  'file.badField': 'a field in the template’s “{table}” table has no name or no type',
  'file.unknownKind': 'the field “{field}” in the template’s “{table}” table holds a kind of value this version does not know ({kind})',
  'file.longName':
    'the template names “{name}”, longer than any name can be here (more than {limit} character) | the template names “{name}”, longer than any name can be here (more than {limit} characters)',
  'file.duplicateTable': 'the template names the table “{table}” twice',
  'file.duplicateField': 'the template’s “{table}” table has the field “{field}” twice',
  'file.badTextSize':
    'the template’s report “{report}” has a text size this version cannot print: a report’s text is a whole number of points from {low} to {high}, and a certificate has none of its own',
  'file.tooMany.tables': 'the template has more tables than any app needs (more than {limit}), so it is not used',
  'file.tooMany.fields':
    'the template has more fields in “{table}” than any app needs (more than {limit}), so it is not used',
  'file.tooMany.joins': 'the template has more relationships than any app needs (more than {limit}), so it is not used',
  'file.tooMany.styles': 'the template has more styles than any app needs (more than {limit}), so it is not used',
  'file.tooMany.finds': 'the template has more saved finds than any app needs (more than {limit}), so it is not used',
  'file.tooMany.forms': 'the template has more forms than any app needs (more than {limit}), so it is not used',
  'file.tooMany.reports': 'the template has more reports than any app needs (more than {limit}), so it is not used',
  'file.tooMany.queries': 'the template has more summaries than any app needs (more than {limit}), so it is not used',
  'file.tooMany.macros': 'the template has more macros than any app needs (more than {limit}), so it is not used',
}

/** The refusal keys, without their "templateRefusal." prefix. */
export const templateRefusalKeys = Object.keys(templateRefusalEnglish)

export type RefusalParam = string | number | TemplateRefusal[]

function filled(text: string, params: Record<string, RefusalParam>): string {
  const forms = text.split(' | ')
  const form = (forms.length > 1 && Number(params.count) !== 1 ? forms[1] : forms[0]) ?? ''
  return form.replace(/\{(\w+)\}/g, (whole, name: string) => {
    const p = params[name]
    if (p === undefined) return whole
    return Array.isArray(p) ? p.map((r) => r.message).join('; ') : String(p)
  })
}

export class TemplateRefusal extends PageMessage {
  constructor(key: string, params: Record<string, RefusalParam> = {}) {
    super(`templateRefusal.${key}`, params)
    this.name = 'TemplateRefusal'
    this.message = filled(templateRefusalEnglish[key] ?? key, params)
  }
}
