import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { makeI18n } from './i18n'
import { followPageCalls, insideShell, invoke } from './shell/invoke'
import { useAppStore } from './stores/app'
import './style.css'

declare global {
  interface Window {
    __orvanNews?: (latest?: number) => void
    __orvanArrivals?: () => void
    __orvanClosing?: () => Promise<void>
  }
}

const pinia = createPinia()
createApp(App).use(pinia).use(makeI18n()).mount('#app')
const app = useAppStore(pinia)
void app.load()

// Until the page shell proper keeps news and arrivals, a nudge reloads what the page shows.
window.__orvanNews = () => void app.load()
window.__orvanArrivals = () => undefined
if (insideShell()) {
  // Nothing on this page can be left unsaved, so a close is agreed at once.
  window.__orvanClosing = async () => {
    await invoke('close_asking')
    await invoke('close_window')
  }
  followPageCalls()
}
