// How values typed on the designer are read: the date shape in force, this computer's
// formatting language and the interface language's yes and no words.

import { computed } from 'vue'
import { useI18n } from 'vue-i18n'
import { dateShape } from '../settings/settings'
import { pageFormattingLanguage } from '../values/dates'
import type { Typing } from '../values/entry'

export function useTyping() {
  const { t } = useI18n()
  const typing = computed<Typing>(() => ({
    shape: dateShape.value,
    language: pageFormattingLanguage(),
    yes: t('grid.yes'),
    no: t('grid.no'),
  }))
  return { typing, year: new Date().getFullYear() }
}
