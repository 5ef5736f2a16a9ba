// The words and languages the restore screen's parts share: dates in the interface language
// (their weekdays and months sit inside its sentences), with the system's clock; numbers and
// sizes in the system's regional language, as every value.

import { useI18n } from 'vue-i18n'
import { wordsOf } from '../i18n'
import { computed } from 'vue'
import { interfaceDateLanguage, pageFormattingLanguage } from '../values/dates'
import type { Translate } from './restore_text'

export function useRestoreWords() {
  const composer = useI18n()
  const { t } = composer
  const words: Translate = (key, params = {}, plural) => (plural === undefined ? t(key, params) : t(key, params, plural))
  const locale = computed(() => interfaceDateLanguage(composer.locale.value))
  const region = computed(() => pageFormattingLanguage())
  return { t, words, failureWords: wordsOf(composer), locale, region }
}
