// The save of a report run as a web page in the words and settings of this moment: the
// interface language, today's date in the user's date shape, and the link kinds added here.

import type { RunReport } from '../generated/protocol'
import { webPages } from '../host/services'
import { activeI18n, currentLanguage } from '../i18n'
import { useLinkKindsStore } from '../stores/link_kinds'
import { dateShape } from '../settings/settings'
import { pageFormattingLanguage } from '../values/dates'
import type { FieldLike } from '../values/value'
import { refusalOf, refusalText, saveAsWebPage, webPageOf, WebPageRefusalError, type SaveOptions, type SaveOutcome } from './web_page'
import { wording, type Say } from './wording'

const say: Say = (key, params = {}) => activeI18n().global.t(key, params)

/** Today as the local calendar has it, "YYYY-MM-DD". */
export function localDay(now: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0')
  return `${now.getFullYear()}-${two(now.getMonth() + 1)}-${two(now.getDate())}`
}

export async function saveRunAsWebPage(run: RunReport, fields: readonly FieldLike[], options: SaveOptions): Promise<SaveOutcome> {
  const kinds = useLinkKindsStore()
  if (!kinds.loaded) await kinds.load()
  const words = wording(say, { language: pageFormattingLanguage(), shape: dateShape.value, yes: say('grid.yes'), no: say('grid.no') })
  const source = webPageOf(run, fields, {
    say,
    words,
    lang: currentLanguage.value,
    today: words.display({ type: 'date', value: localDay() }, undefined),
    kinds: kinds.openable,
  })
  return saveAsWebPage(webPages(), source, run.report.name, run, options)
}

/** What the person is told of a failed save. */
export function webPageFailureText(failure: unknown): string {
  const refusal = failure instanceof WebPageRefusalError ? failure.refusal : refusalOf(failure)
  if (refusal) return refusalText(refusal, say)
  return failure instanceof Error ? failure.message : String(failure)
}

/** Why nothing was saved after the chosen file was refused three times. */
export const usedUpText = () => say('webPage.usedUp')
