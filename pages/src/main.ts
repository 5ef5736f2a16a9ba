// The page's entry. It fetches the rest of the page, whose script takes a good part of the
// start to arrive and be read, and sends the start's questions meanwhile: their answers come
// in while it is read instead of after it, and so does the code of the first screen they
// point to.

import './shell/startup_marks'
import { screenByTablesAnswer, screenCode } from './frame/screen_code'
import { startQuestions, tablesQuestion } from './frame/start_questions'
import { askEarly, earlyAnswer, insideShell } from './shell/invoke'
import './style.css'

const page = import('./page')
if (insideShell()) {
  askEarly(startQuestions)
  void earlyAnswer(...tablesQuestion)?.then((text) => {
    const first = screenByTablesAnswer(text)
    if (first) screenCode[first]().catch(() => undefined)
  })
}
void page.then(({ start }) => start())
