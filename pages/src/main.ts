// The page's entry. It sends the start's questions and then fetches the rest of the page,
// whose script takes a good part of the start to arrive and be read: the answers come in
// meanwhile instead of after it, and so does the code of the first screen they point to.

import './frame/startup_marks'
import { screenByTablesAnswer, screenCode } from './frame/screen_code'
import { startQuestions, tablesQuestion } from './frame/start_questions'
import { askEarly, earlyAnswer, insideShell } from './shell/invoke'
import './style.css'

if (insideShell()) {
  askEarly(startQuestions)
  void earlyAnswer(...tablesQuestion)?.then((text) => {
    const first = screenByTablesAnswer(text)
    if (first) screenCode[first]().catch(() => undefined)
  })
}
void import('./page').then(({ start }) => start())
