import { createApp, watch } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { chooseStartLanguage, currentLanguage, makeI18n } from './i18n'
import { desktopServices } from './host/adapters'
import { install, zoom } from './host/services'
import { applySettingsAtStart } from './settings/settings'
import { followPageCalls, insideShell, invoke } from './shell/invoke'
import { useNewsStore } from './stores/news'
import { shellWords } from './frame/shell_words'
import './style.css'

declare global {
  interface Window {
    __orvanNews?: (latest?: number) => void
    __orvanArrivals?: () => void
    __orvanClosing?: () => Promise<void>
  }
}

async function start() {
  const inside = insideShell()
  // Outside the program there is nothing to simulate yet: the page needs its host.
  if (inside) install(desktopServices())
  await applySettingsAtStart(zoom())
  const pinia = createPinia()
  const i18n = makeI18n(chooseStartLanguage())
  createApp(App).use(pinia).use(i18n).mount('#app')
  const news = useNewsStore(pinia)
  window.__orvanArrivals = () => undefined
  window.__orvanNews = (latest?: number) => void news.nudge(latest)
  if (inside) {
    // Nothing on these screens can be left unsaved yet, so a close is agreed at once.
    window.__orvanClosing = async () => {
      await invoke('close_asking')
      await invoke('close_window')
    }
    watch(
      currentLanguage,
      () => void invoke('set_shell_words', { said: shellWords(i18n.global) }).catch(() => undefined),
      { immediate: true },
    )
    followPageCalls()
  }
}

void start()
