import { markOnce } from './shell/startup_marks'
import { createApp, watch } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { chooseStartLanguage, currentLanguage, makeI18nSpeaking } from './i18n'
import { callShell, desktopServices } from './host/adapters'
import { install, zoom } from './host/services'
import { applySettingsAtStart } from './settings/settings'
import { followPageCalls, forgetEarly, insideShell } from './shell/invoke'
import { useNewsStore } from './stores/news'
import { useLinkKindsStore } from './stores/link_kinds'
import { useLinksStore } from './links/links_store'
import { answerClose } from './stores/closing'
import { firstScreen } from './controls/first_screen'
import { shellWords } from './frame/shell_words'
import { askAtStart, askRegion, atMost } from './frame/start'

declare global {
  interface Window {
    __orvanNews?: (latest?: number) => void
    __orvanArrivals?: () => void
    __orvanClosing?: () => Promise<void>
  }
}

// How long the frame waits for the start's answers before it shows without them.
const startWait = 1500

/** Sets the page up and mounts the frame with its first screen. */
export async function start(): Promise<void> {
  markOnce('orvan-main')
  const inside = insideShell()
  // Outside the program there is nothing to simulate yet: the page needs its host.
  if (inside) install(desktopServices())
  const pinia = createPinia()
  const app = createApp(App).use(pinia)
  // The start's questions, the text size and the language's catalogue are fetched side by
  // side; the frame is mounted once they are in, with its first screen.
  const asked = inside ? askAtStart() : null
  const [, i18n] = await Promise.all([
    applySettingsAtStart(zoom()).then(() => markOnce('orvan-text-size')),
    makeI18nSpeaking(chooseStartLanguage()).then((made) => {
      markOnce('orvan-catalogue')
      return made
    }),
    askRegion(),
  ])
  if (asked) await atMost(Promise.all([asked.answered, asked.screenFetched]), startWait)
  // The start has asked all it asks early; a later call asks afresh.
  forgetEarly()
  markOnce('orvan-mount')
  app.use(i18n).mount('#app')
  markOnce('orvan-mounted')
  const news = useNewsStore(pinia)
  void useLinkKindsStore(pinia).load()
  const links = useLinksStore(pinia)
  window.__orvanArrivals = () => void links.collect()
  window.__orvanNews = (latest?: number) => void news.nudge(latest)
  if (inside) {
    window.__orvanClosing = () => answerClose((command) => callShell(command))
    // The words of the program's own dialogs, in the interface language; sent once the first
    // screen is drawn, since no dialog comes before it.
    watch(
      [currentLanguage, firstScreen],
      ([, drawn]) => drawn === 'drawn' && void callShell('set_shell_words', { said: shellWords(i18n.global) }).catch(() => undefined),
      { immediate: true },
    )
    followPageCalls()
  }
}
