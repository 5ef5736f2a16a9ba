// Times on the people screen, in the user's date shape and the computer's formatting language.

import { computed } from 'vue'
import { useI18n } from 'vue-i18n'
import { whenWording } from '../records/history'
import { dateShape } from '../settings/settings'
import { auditTime, type Showing } from '../values/display'
import { pageFormattingLanguage } from '../values/dates'

export function useTimes() {
  const { t } = useI18n()
  const showing = computed<Showing>(() => ({ language: pageFormattingLanguage(), shape: dateShape.value, yes: '', no: '' }))
  return {
    /** A stored moment as a date and time. */
    moment: (at: string) => auditTime(at, showing.value),
    /** A stored moment told relative to today. */
    relative: (at: string, now: Date) => {
      const when = whenWording(at, now, showing.value)
      return typeof when === 'string' ? when : t(when.key, when.params)
    },
  }
}
