// How a step stops a press. Every stop leaves one note: a problem (red) or a held note (grey,
// for a press held back by the data or by the user). Notes are catalogue keys with their
// parameters, worded when the press ends, in the language of that moment.

import { HostError, toHostError } from '../host/host_error'
import { wordsOf } from '../i18n'
import { PageMessage, renderFailure, type ParamValue } from '../i18n/render'

type Params = Record<string, ParamValue>

/** A catalogue message, a refusal of the program, or a text already worded (a sentence the
 *  program gave in its own words). */
export type Note = PageMessage | HostError | string

const keyOf = (note: Note) => (typeof note === 'string' ? note : note instanceof HostError ? note.message : note.key)

/** A failure kept as a note, to be worded when it is shown. */
export function failureNote(failure: unknown): Note {
  return failure instanceof PageMessage ? failure : toHostError(failure)
}

/** A step could not do its work: the red note. */
export class StepProblem extends Error {
  override name = 'StepProblem'
  constructor(readonly note: Note) {
    super(keyOf(note))
  }
}

/** The data or the user held the press back: the grey note. */
export class StepsHeld extends Error {
  override name = 'StepsHeld'
  constructor(readonly note: Note) {
    super(keyOf(note))
  }
}

/** An "only if" whose test said no: inside a run over every record it passes the record over. */
export class TestNotTrue extends StepsHeld {
  override name = 'TestNotTrue'
}

/** An "only if" whose test cannot be worked out; `reason` is what a run over every record
 *  says when this ends it. */
export class TestUnworkable extends StepsHeld {
  override name = 'TestUnworkable'
  constructor(note: Note, readonly reason: Note) {
    super(note)
  }
}

export const note = (key: string, params: Params = {}) => new PageMessage(key, params)
export const problem = (key: string, params: Params = {}) => new StepProblem(note(key, params))
export const held = (key: string, params: Params = {}) => new StepsHeld(note(key, params))

/** The words of a note, in the language of the moment. */
export function noteText(n: Note): string {
  return typeof n === 'string' ? n : renderFailure(wordsOf(), n)
}

/** The words of any failure that ends a press, or a record of a run. */
export function stopText(failure: unknown): string {
  if (failure instanceof StepProblem || failure instanceof StepsHeld) return noteText(failure.note)
  return renderFailure(wordsOf(), failure)
}
