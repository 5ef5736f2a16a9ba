// @vitest-environment node
// The starters in the other languages: every word list covers exactly the starters' English
// texts, and a translated starter is still a sound template — it reads back as a file does,
// its names stay unique where they must, its formulas and finds still name what they mean,
// and no two starters come to share a table or a relationship they did not share in English.

import { describe, expect, it } from 'vitest'
import { starters } from '../src/apps/starters'
import { starterLanguages, starterTexts, starterWords, startersIn, translatedStarter, type StarterWords } from '../src/apps/starters_in'
import { nameKey, readTemplate, templateLimits, writeTemplate, type Template } from '../src/apps/template'

const others = starterLanguages
const lists = new Map<string, StarterWords>()
for (const language of others) lists.set(language, await starterWords(language))
const texts = starterTexts()

// The names a template gives, each with the scope it must be unique in.
function scopedNames(t: Template): [scope: string, name: string][] {
  const out: [string, string][] = []
  for (const table of t.tables) {
    out.push(['table', table.name])
    for (const f of table.fields) {
      out.push([`field of ${table.name}`, f.name])
      for (const v of f.oneOf ?? []) out.push([`choice of ${table.name}.${f.name}`, v])
    }
  }
  for (const j of t.joins) out.push(['join', j.name])
  for (const f of t.finds ?? []) out.push([`find on ${f.table}`, f.name])
  for (const f of t.forms ?? []) out.push([`form on ${f.table}`, f.name])
  for (const r of t.reports ?? []) out.push(['report', r.name])
  for (const q of t.queries ?? []) out.push(['query', q.name])
  return out
}

// Names that stand for one thing twice: the same text in one scope.
function clashes(t: Template): string[] {
  const seen = new Map<string, string>()
  const out: string[] = []
  for (const [scope, name] of scopedNames(t)) {
    const key = `${scope}\u0000${nameKey(name)}`
    if (seen.has(key)) out.push(`${scope}: ${name}`)
    seen.set(key, name)
  }
  return out
}

describe('the word lists', () => {
  it.each(others)('%s translates every English text of the starters and nothing else', (language) => {
    const words = lists.get(language)!
    expect(texts.filter((t) => !Object.hasOwn(words, t))).toEqual([])
    expect(Object.keys(words).filter((t) => !texts.includes(t))).toEqual([])
  })

  it.each(others)('%s gives texts that can stand as names', (language) => {
    const words = lists.get(language)!
    const bad = Object.entries(words).filter(
      ([, w]) => typeof w !== 'string' || w.trim() !== w || w === '' || /[[\]\n\t]/.test(w) || w.length > templateLimits.name,
    )
    expect(bad).toEqual([])
  })
})

describe.each(others)('the starters in %s', (language) => {
  const words = lists.get(language)!
  const translated = starters.map((s) => translatedStarter(s, words))

  it('read back as a template file does, unchanged, with the same key', () => {
    for (const [i, t] of translated.entries()) {
      expect(readTemplate(writeTemplate(t))).toEqual(t)
      expect(t.key).toBe(starters[i]!.key)
    }
  })

  it('keep names unique within their scope, as in English', () => {
    expect(translated.flatMap(clashes)).toEqual([])
    // The English starters have none, so a clash above is the translation's.
    expect(starters.flatMap(clashes)).toEqual([])
  })

  it('keep table and field names short enough for whole identifiers, and choices within their field', () => {
    const long: string[] = []
    for (const t of translated)
      for (const table of t.tables) {
        if ([...table.name].length > 63) long.push(table.name)
        for (const f of table.fields) {
          if ([...f.name].length > 63) long.push(f.name)
          const room = f.type.kind === 'text' ? f.type.max_len : null
          for (const v of f.oneOf ?? []) if (room != null && [...v].length > room) long.push(v)
        }
      }
    expect(long).toEqual([])
  })

  it('keep formulas naming fields and joins of their own tables', () => {
    const lost: string[] = []
    for (const t of translated)
      for (const table of t.tables) {
        const joins = t.joins.filter((j) => j.from[0] === table.name)
        const far = new Set(joins.flatMap((j) => t.tables.find((x) => x.name === j.to[0])!.fields.map((f) => f.name)))
        const own = new Set(table.fields.map((f) => f.name))
        for (const f of table.fields.filter((x) => x.formula !== undefined))
          for (const [, name] of f.formula!.matchAll(/\[([^\]]*)\]/g)) {
            const isJoin = joins.some((j) => j.name === name)
            // A join's name must not also be one of the table's fields, or the formula reads two ways.
            if (!(isJoin ? !own.has(name!) : own.has(name!) || far.has(name!))) lost.push(`${t.key}: ${f.name} = ${f.formula}`)
          }
      }
    expect(lost).toEqual([])
  })

  it('keep finds matching their choices, and reports, forms and queries naming what the template has', () => {
    const lost: string[] = []
    for (const t of translated) {
      const fieldsOf = (name: string) => t.tables.find((x) => x.name === name)?.fields ?? []
      const has = (table: string, field: string) => fieldsOf(table).some((f) => f.name === field)
      for (const find of t.finds ?? [])
        for (const c of find.where ?? []) {
          const [field, , value] = c as [string, string, unknown]
          const f = fieldsOf(find.table).find((x) => x.name === field)
          if (!f) lost.push(`find ${find.name}: ${field}`)
          else if (typeof value === 'string' && !(f.oneOf ?? []).includes(value)) lost.push(`find ${find.name}: ${value}`)
        }
      for (const form of t.forms ?? []) {
        for (const row of form.rows ?? [])
          for (const entry of row as (string | string[])[]) {
            const field = typeof entry === 'string' ? entry : entry[0]!
            if (!has(form.table, field)) lost.push(`form ${form.name}: ${field}`)
          }
        if (form.related && !t.joins.some((j) => j.name === form.related!.join && j.from[0] === form.table)) lost.push(`form ${form.name}: ${form.related.join}`)
      }
      for (const r of t.reports ?? []) {
        const fields = [...(r.columns ?? []), ...(r.groupBy ? [r.groupBy] : []), ...[...(r.totals ?? []), ...(r.sort ?? [])].map((x) => (x as string[])[0]!)]
        lost.push(...fields.filter((f) => !has(r.table, f)).map((f) => `report ${r.name}: ${f}`))
        if (r.records && !(t.finds ?? []).some((f) => f.name === r.records && f.table === r.table)) lost.push(`report ${r.name}: ${r.records}`)
      }
      for (const q of t.queries ?? []) {
        const fields = [...(q.groupBy ?? []), ...(q.summaries ?? []).map((x) => (x as string[])[0]!)]
        lost.push(...fields.filter((f) => !has(q.table, f)).map((f) => `query ${q.name}: ${f}`))
      }
      for (const j of t.joins)
        for (const [table, ...fields] of [j.from, j.to]) lost.push(...fields.filter((f) => !has(table!, f)).map((f) => `join ${j.name}: ${table}.${f}`))
    }
    expect(lost).toEqual([])
  })

  it('share between starters only the tables and relationships they share in English', () => {
    // Two starters meet in one database: a table of one is shared by the other only when the
    // English names were the same, and a relationship name is taken likewise.
    const apart = (pick: (t: Template) => string[]) => {
      const english = new Map<string, string>()
      const out: string[] = []
      starters.forEach((s, i) => {
        const from = pick(s)
        pick(translated[i]!).forEach((name, k) => {
          const before = english.get(nameKey(name))
          if (before !== undefined && before !== from[k]) out.push(`${from[k]} and ${before} are both ${name}`)
          english.set(nameKey(name), from[k]!)
        })
      })
      return out
    }
    expect(apart((t) => t.tables.map((x) => x.name))).toEqual([])
    // A shared table meets the other starter's fields by name too.
    expect(apart((t) => t.tables.flatMap((x) => x.fields.map((f) => `${x.name} / ${f.name}`)))).toEqual([])
    expect(apart((t) => t.joins.map((x) => x.name))).toEqual([])
    expect(apart((t) => [t.name])).toEqual([])
  })
})

describe('the starters in a language', () => {
  it('are the English ones in English, and translated in another language', async () => {
    expect(await startersIn('en')).toBe(starters)
    const german = await startersIn('de')
    expect(german.map((s) => s.key)).toEqual(starters.map((s) => s.key))
    expect(german.map((s) => s.name)).toEqual(starters.map((s) => lists.get('de')![s.name]))
  })

  it('keep a text the list lacks in English, everywhere it stands', () => {
    const sales = starters.find((s) => s.key === 'sales')!
    const t = translatedStarter(sales, { Orders: 'Bestellungen', Quantity: 'Menge' })
    expect(t.tables.map((x) => x.name)).toEqual(['Customers', 'Bestellungen', 'Order lines'])
    expect(t.tables[2]!.fields.find((f) => f.formula)!.formula).toBe('[Menge] * [Each]')
    expect(t.joins.map((j) => [j.name, j.from, j.to])).toEqual([
      ['Bestellungen', ['Customers', 'Customer number'], ['Bestellungen', 'Customer number']],
      ['Order lines', ['Bestellungen', 'Order number'], ['Order lines', 'Order number']],
    ])
    expect(t.reports![1]!.totals).toEqual([['Menge', 'sum'], ['Line total', 'sum']])
    expect(t.finds![0]!.where).toEqual([['Status', 'is', 'New']])
    // The summaries and tests are the program's words, not the user's.
    expect(translatedStarter(sales, { sum: 'Summe', is: 'ist' }).reports![1]!.totals).toEqual([['Quantity', 'sum'], ['Line total', 'sum']])
    expect(translatedStarter(sales, { sales: 'verkauf' }).key).toBe('sales')
  })

  it('translate every place a name stands, a find value as its choice and a join through its ends', () => {
    const customers = starters.find((s) => s.key === 'customers')!
    const shout: StarterWords = Object.fromEntries(starterTexts([customers]).map((t) => [t, t.toUpperCase()]))
    const t = translatedStarter(customers, shout)
    // Every text of the result is one of the translations, or a word of the program.
    const program = new Set(['customers', 'text', 'memo', 'integer', 'date', 'boolean', 'today', 'value', 'is', 'not_empty', 'count'])
    const strays: string[] = []
    const walk = (v: unknown, path: string) => {
      if (typeof v === 'string') {
        if (v !== v.toUpperCase() && !program.has(v)) strays.push(`${path}: ${v}`)
      } else if (Array.isArray(v)) v.forEach((x, i) => walk(x, `${path}.${i}`))
      else if (v && typeof v === 'object') for (const [k, x] of Object.entries(v)) if (k !== 'type') walk(x, `${path}.${k}`)
    }
    walk(t, 'customers')
    expect(strays).toEqual([])
    expect(t.finds!.map((f) => f.where)).toEqual([[['ACTIVE', 'is', true]], [['FOLLOW UP ON', 'not_empty']]])
    expect(t.forms![0]!.related).toEqual({ join: 'INTERACTIONS', columns: [] })
  })
})
