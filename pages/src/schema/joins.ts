// The rules of the form for a new join, apart from the form itself.

/** One pair of matched fields: a field of the table being designed and one of the far table. */
export interface Pair {
  here: string
  there: string
}

/** The most field pairs one join may match on. */
export const pairLimit = 8

/** What a join names the record number by. */
export const recordNumber = '_id'

/** Whether a new join is complete enough to send. */
export function saveable(name: string, farTable: string, pairs: readonly Pair[]): boolean {
  return (
    name.trim() !== '' &&
    farTable !== '' &&
    pairs.length > 0 &&
    pairs.length <= pairLimit &&
    pairs.every((p) => p.here !== '' && p.there !== '')
  )
}
