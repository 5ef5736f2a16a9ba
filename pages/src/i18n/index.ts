import { createI18n } from 'vue-i18n'
import en from './en.json'

// Catalogues are compiled at build time, so no message is turned into code in the page.
export function makeI18n() {
  return createI18n({ legacy: false, locale: 'en', fallbackLocale: 'en', messages: { en } })
}
