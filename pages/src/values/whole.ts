// Whole numbers of the program's 64-bit range. The page's own numbers are exact only up to
// 2^53 − 1, so a whole number beyond that is carried as its digits and worked on as a BigInt.

export { isInt64Text } from '../host/int64'

export const largestWhole = '9223372036854775807'

/** The whole number a text of an optional sign and digits spells, trimmed; null otherwise. */
export function readWhole(text: string): bigint | null {
  const trimmed = text.trim()
  if (!/^[+-]?\d+$/.test(trimmed)) return null
  return BigInt(trimmed.startsWith('+') ? trimmed.slice(1) : trimmed)
}

/** An integer's payload as the pages keep it: a number while exact, else its digits. */
export function wholePayload(n: bigint): number | string {
  const small = Number(n)
  return Number.isSafeInteger(small) ? small : n.toString()
}
