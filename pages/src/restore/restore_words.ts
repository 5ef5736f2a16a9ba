// The words and the language of dates and times the restore screen's parts share: the
// interface language, never only the system's.

import { useI18n } from 'vue-i18n'
import { wordsOf } from '../i18n'
import { computed } from 'vue'
import { interfaceDateLanguage } from '../values/dates'
import type { Translate } from './restore_text'

export function useRestoreWords() {
  const composer = useI18n()
  const { t } = composer
  const words: Translate = (key, params = {}, plural) => (plural === undefined ? t(key, params) : t(key, params, plural))
  const locale = computed(() => interfaceDateLanguage(composer.locale.value))
  return { t, words, failureWords: wordsOf(composer), locale }
}
