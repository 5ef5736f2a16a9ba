// The joins offered after an import (store "joinOffer"): sought among the new tables and the
// tables already here, ticked by the user, and saved as relationships, a key made unique
// first where that makes the join one to many.

import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import type { TableDef } from '../generated/protocol'
import { host } from '../host/services'
import { currentLanguage, wordsOf } from '../i18n'
import { nameOrder } from '../i18n/languages'
import { renderFailure } from '../i18n/render'
import { useRelationshipsStore } from '../schema/relationships'
import { followNews } from '../stores/news'
import { importWork } from '../stores/leaving_work'
import { useSchemaStore } from '../stores/schema'
import {
  type HoldsOnce,
  type JoinOffer,
  type NotOffered,
  type OfferMode,
  memberKey,
  notOfferedOf,
  offerKey,
  offersFor,
  sequence,
  sharedGroups,
} from './join_offer_find'
import { holdsOnce, valuesOf } from './join_offer_probe'

export type { JoinOffer, NotOffered, OfferMode, OfferSide } from './join_offer_find'

/** A join made many to many because its key could not be made unique. */
export interface NotUnique {
  name: string
  table: string
  field: string
  failure: string
}

const wordOf = (failure: unknown) => renderFailure(wordsOf(), failure)

export const useJoinOfferStore = defineStore('joinOffer', () => {
  const offers = ref<JoinOffer[]>([])
  const made = ref<JoinOffer[]>([])
  const arrived = ref<string[]>([])
  const notOffered = ref<NotOffered[]>([])
  const notUnique = ref<NotUnique[]>([])
  const looking = ref(false)
  const joining = ref(false)
  const problem = ref<string | null>(null)
  const lookFailure = ref<string | null>(null)
  const mode = ref<OfferMode>('single')
  // Raised by every search and by clear: a search that finds it changed drops its results.
  let search = 0

  const chosen = computed(() => offers.value.filter((o) => o.checked))
  const own = computed(() => offers.value.filter((o) => !o.existing))
  const toExisting = computed(() => offers.value.filter((o) => o.existing))

  function clear(): void {
    search += 1
    offers.value = []
    made.value = []
    arrived.value = []
    notOffered.value = []
    notUnique.value = []
    looking.value = false
    joining.value = false
    problem.value = null
    lookFailure.value = null
  }

  // The new tables must be read; any other that cannot be is left out.
  async function described(ids: readonly string[]): Promise<{ fresh: TableDef[]; others: TableDef[] }> {
    const schema = useSchemaStore()
    await schema.load()
    if (schema.error) throw schema.error
    const fresh: TableDef[] = []
    for (const id of ids) fresh.push(await schema.describe(id, true))
    const others: TableDef[] = []
    for (const table of schema.tables) {
      if (ids.includes(table.ident)) continue
      try {
        others.push(await schema.describe(table.ident, true))
      } catch {
        // not readable by this person: no offers with it
      }
    }
    return { fresh, others }
  }

  async function offerAmong(ids: readonly string[], how: OfferMode): Promise<void> {
    const mine = ++search
    const ticks = new Map(offers.value.map((o) => [offerKey(o), o.checked]))
    arrived.value = [...ids]
    mode.value = how
    problem.value = null
    lookFailure.value = null
    if (ids.length === 0) {
      offers.value = []
      notOffered.value = []
      return
    }
    looking.value = true
    try {
      const { fresh, others } = await described(ids)
      const relationships = useRelationshipsStore()
      await relationships.load()
      if (relationships.error) throw relationships.error
      const newIds = new Set(ids)
      const tables = sequence(fresh, others)
      const groups = sharedGroups(newIds, tables)
      const answers = new Map<string, HoldsOnce>()
      const values = new Map<string, Set<string>>()
      for (const member of groups.flatMap((g) => g.members)) {
        const key = memberKey(member)
        if (!values.has(key)) {
          const held = await valuesOf(host(), member.table, member.field)
          if (held) values.set(key, held)
        }
        if (member.field.unique || answers.has(key)) continue
        answers.set(key, await holdsOnce(host(), member.table, member.field))
        if (mine !== search) return
      }
      if (mine !== search) return
      const found = offersFor(groups, how, { holdsOnce: answers, relationships: relationships.all, values })
      offers.value = found.map((o) => ({ ...o, checked: ticks.get(offerKey(o)) ?? o.checked }))
      notOffered.value = notOfferedOf(newIds, tables, nameOrder(currentLanguage.value, (n: NotOffered) => n.name))
    } catch (failure) {
      if (mine !== search) return
      offers.value = []
      notOffered.value = []
      lookFailure.value = wordOf(failure)
    } finally {
      if (mine === search) looking.value = false
    }
  }

  function lookAgain(): Promise<void> {
    return offerAmong(arrived.value, mode.value)
  }

  /** Ticks or unticks the offer saved under `name`. */
  function tick(name: string, yes: boolean): void {
    offers.value = offers.value.map((o) => (o.name === name ? { ...o, checked: yes } : o))
  }

  function tickGroup(group: string, yes: boolean): void {
    offers.value = offers.value.map((o) => (o.group === group ? { ...o, checked: yes } : o))
  }

  /** Saves every ticked offer in order; answers whether all were saved. */
  async function joinTicked(): Promise<boolean> {
    joining.value = true
    problem.value = null
    const schema = useSchemaStore()
    const relationships = useRelationshipsStore()
    // One answer per field made unique, so a second join on it does not ask again.
    const uniqueAnswers = new Map<string, string | null>()
    try {
      for (const offer of offers.value.filter((o) => o.checked)) {
        if (offer.makesUnique) {
          const key = `${offer.from.table}\u0000${offer.from.field}`
          if (!uniqueAnswers.has(key)) {
            try {
              schema.remember(await host().setFieldUnique(offer.from.table, offer.from.field))
              uniqueAnswers.set(key, null)
            } catch (failure) {
              uniqueAnswers.set(key, wordOf(failure))
            }
          }
          const refused = uniqueAnswers.get(key)
          if (refused) {
            notUnique.value = [
              ...notUnique.value,
              { name: offer.name, table: offer.from.tableName, field: offer.from.fieldName, failure: refused },
            ]
          }
        }
        const saved = await relationships.save({
          name: offer.name,
          from: { table: offer.from.table, fields: [offer.from.field] },
          to: { table: offer.to.table, fields: [offer.to.field] },
        })
        if (!saved) {
          problem.value = wordOf(relationships.error)
          return false
        }
        offers.value = offers.value.filter((o) => o !== offer)
        made.value = [...made.value, offer]
      }
      return true
    } finally {
      joining.value = false
    }
  }

  // Offers belong to the database they were sought in.
  followNews('joinOffer', { forget: clear })

  return {
    offers,
    made,
    arrived,
    notOffered,
    notUnique,
    looking,
    joining,
    problem,
    lookFailure,
    mode,
    chosen,
    own,
    toExisting,
    clear,
    offerAmong,
    lookAgain,
    tick,
    tickGroup,
    joinTicked,
  }
})

importWork('joinOffer', { drop: () => useJoinOfferStore().clear() })
