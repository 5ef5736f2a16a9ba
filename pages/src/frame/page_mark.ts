// The first module of the page's code to run: its mark tells the start-up benchmark when the
// page's code has arrived and been read, apart from the time it takes to run.
import { markOnce } from './startup_marks'

markOnce('orvan-page-code')
