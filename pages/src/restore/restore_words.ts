// The words and the formatting language the restore screen's parts share.

import { useI18n } from 'vue-i18n'
import { wordsOf } from '../i18n'
import { pageFormattingLanguage } from '../values/dates'
import type { Translate } from './restore_text'

export function useRestoreWords() {
  const composer = useI18n()
  const { t } = composer
  const words: Translate = (key, params = {}, plural) => (plural === undefined ? t(key, params) : t(key, params, plural))
  return { t, words, failureWords: wordsOf(composer), locale: pageFormattingLanguage() }
}
