// The questions a window asks as it starts. The entry asks them before the frame is
// mounted, so the answers and the first screen's code arrive while the page is still
// setting itself up and the frame and its first screen are drawn in one go; App asks
// them itself when it is mounted without the entry (tests). Asked once for each store
// set: a second ask gets the first one's answer.

import { getActivePinia } from 'pinia'
import { useAppsStore } from '../stores/apps'
import { useAppStore } from '../stores/app'
import { useGridStore } from '../grid/grid_store'
import { useConnectionStore } from '../stores/connection'
import { useFilesStore } from '../stores/files'
import { useNavigationStore } from '../stores/navigation'
import { useSchemaStore } from '../stores/schema'
import { screenByTables } from './screen_code'
import { loadScreen } from './screens'
import { region } from '../host/services'
import { regionIs } from '../values/dates'

export interface Start {
  /** The start's answers are in and the first screen is chosen; never rejects, since each
   *  store keeps its own failure. */
  answered: Promise<void>
  /** The screen the answers point to has arrived, or failed to, or there is none to fetch. */
  screenFetched: Promise<void>
}

const asked = new WeakMap<object, Start>()

export function askAtStart(): Start {
  const pinia = getActivePinia()
  const before = pinia && asked.get(pinia)
  if (before) return before
  const schema = useSchemaStore()
  const nav = useNavigationStore()
  const schemaRead = schema.load()
  // The screen the start will choose by the tables is fetched as soon as they are known,
  // while the other questions are still out.
  const screenFetched = schemaRead.then(() => {
    if (nav.view.screen !== 'start') return
    const first = screenByTables(schema.sorted.length, schema.error !== null)
    if (first) return loadScreen(first)
  })
  const app = useAppStore()
  const apps = useAppsStore()
  const grid = useGridStore()
  const answered = Promise.all([app.load(), schemaRead, useConnectionStore().load(), apps.load()]).then(async () => {
    // The window's first screen, unless one was chosen meanwhile: the first table the apps
    // show; without a database, the databases screen; the schema designer for a database
    // without tables; when the tables cannot be read, the restore screen, where a damaged
    // database is put back.
    if (nav.view.screen !== 'start') return
    const first = apps.landing(schema.readable)
    if (first) {
      nav.openTable(first)
      // Its records are read while the rest of the page sets itself up, so that the table
      // screen is drawn with them; the grid keeps a failure to show it there.
      await grid.open(first)
    } else if (!app.hasDatabase) {
      // The databases screen says why the database asked for at start did not open.
      nav.show({ screen: 'databases' })
      await useFilesStore().tellStartRefusal()
    }
    else if (!schema.error) nav.design()
    else nav.show({ screen: 'restore' })
  })
  const start = { answered, screenFetched }
  if (pinia) asked.set(pinia, start)
  return start
}

/** `started`, or `limit` milliseconds, whichever comes first: a start whose answers are
 *  late still shows its frame. */
/** Asks the system's regional settings, so that values are written in their language from the
 *  first screen on; a question that fails leaves the browser context's language. */
export async function askRegion(): Promise<void> {
  try {
    const asked = region()
    if (asked) regionIs(await asked.systemRegion())
  } catch {
    // The browser context's language stands in.
  }
}

export async function atMost(started: Promise<unknown>, limit: number): Promise<void> {
  await Promise.race([started, new Promise<void>((resolve) => setTimeout(resolve, limit))])
}
