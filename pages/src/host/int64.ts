// Integers beyond the exact range of the page's numbers travel as text; before such a
// text reaches the host the page checks it fits a signed 64-bit integer.

const largest = 9223372036854775807n
const smallest = -largest - 1n

/** Whether `text`, trimmed, is a whole number inside the signed 64-bit range. */
export function isInt64Text(text: string): boolean {
  const trimmed = text.trim()
  if (!/^[+-]?[0-9]+$/.test(trimmed)) return false
  const value = BigInt(trimmed)
  return value >= smallest && value <= largest
}
