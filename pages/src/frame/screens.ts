// The screens the window shows, by name: drawn at once when their code is in, fetched once
// otherwise (screen_code says from where).

import { type Component, shallowReactive } from 'vue'
import DatabasesScreen from '../screens/DatabasesScreen.vue'
import type { Screen } from '../stores/navigation'
import { screenCode, type Loader } from './screen_code'

export type ScreenState =
  | { state: 'ready'; component: Component }
  | { state: 'loading' }
  | { state: 'failed' }

const ready = shallowReactive(new Map<Screen, Component>([['databases', DatabasesScreen]]))
const failed = shallowReactive(new Set<Screen>())
const pending = new Map<Screen, Promise<void>>()

const loaderOf = (screen: Screen): Loader | undefined =>
  screen === 'start' || screen === 'databases' ? undefined : screenCode[screen]

/** Where `screen` stands: drawn at once, on its way, or failed to arrive. */
export function screenState(screen: Screen): ScreenState {
  const component = ready.get(screen)
  if (component) return { state: 'ready', component }
  return failed.has(screen) ? { state: 'failed' } : { state: 'loading' }
}

/** Fetches `screen` once; settles when it is ready or has failed (never rejects). Asked
 *  again after a failure, it tries again. */
export function loadScreen(screen: Screen): Promise<void> {
  const loader = loaderOf(screen)
  if (!loader || ready.has(screen)) return Promise.resolve()
  const going = pending.get(screen)
  if (going) return going
  failed.delete(screen)
  const load = loader().then(
    (module) => {
      ready.set(screen, module.default)
    },
    () => {
      failed.add(screen)
    },
  )
  const settled = load.finally(() => pending.delete(screen))
  pending.set(screen, settled)
  return settled
}
