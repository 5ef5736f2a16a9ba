// The screens the window shows, by name. The databases screen comes with the page, since a
// window without a database starts on it; every other screen is fetched the first time it
// is shown, so the page does not evaluate at start the screens it does not draw.

import { type Component, shallowReactive } from 'vue'
import DatabasesScreen from '../screens/DatabasesScreen.vue'
import type { Screen } from '../stores/navigation'

type Loader = () => Promise<{ default: Component }>

// Every other screen has its loader here, so the window offers no screen it cannot draw.
// 'start' has none: until the start chooses a screen the window shows the stand-in.
const fetched: Record<Exclude<Screen, 'databases' | 'start'>, Loader> = {
  home: () => import('../screens/HomeScreen.vue'),
  settings: () => import('../screens/SettingsScreen.vue'),
  schema: () => import('../schema/SchemaScreen.vue'),
  table: () => import('../screens/TableScreen.vue'),
  find: () => import('../finds/FindScreen.vue'),
  query: () => import('../finds/QueryScreen.vue'),
  about: () => import('../screens/AboutScreen.vue'),
  forms: () => import('../forms/FormDesigner.vue'),
  macros: () => import('../macros/MacrosScreen.vue'),
  reports: () => import('../reports/ReportsScreen.vue'),
  preview: () => import('../reports/PreviewScreen.vue'),
  users: () => import('../people/PeopleScreen.vue'),
  apps: () => import('../apps/AppsScreen.vue'),
}

export type ScreenState =
  | { state: 'ready'; component: Component }
  | { state: 'loading' }
  | { state: 'failed' }

const ready = shallowReactive(new Map<Screen, Component>([['databases', DatabasesScreen]]))
const failed = shallowReactive(new Set<Screen>())
const pending = new Map<Screen, Promise<void>>()

const loaderOf = (screen: Screen): Loader | undefined =>
  screen === 'start' || screen === 'databases' ? undefined : fetched[screen]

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
