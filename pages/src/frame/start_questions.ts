// The questions every window asks as it starts, exactly as its stores ask them (the
// tables, the open's report, the database, the shared connection, the apps, the desktop's
// text scale). The entry sends them before the rest of the page has arrived; a store that
// asks one of them first takes its answer.

import type { Args } from '../shell/invoke'

/** The question for the tables, whose answer says which screen the window starts on. */
export const tablesQuestion: readonly [string, Args] = ['execute', { command: { command: 'list_tables' } }]

export const startQuestions: readonly (readonly [string, Args])[] = [
  tablesQuestion,
  ['open_report', {}],
  ['execute', { command: { command: 'describe_database' } }],
  ['connection_status', {}],
  ['execute', { command: { command: 'list_apps' } }],
  ['desktop_text_scale', {}],
  ['system_region', {}],
]
