// The encodings a whole folder can be read in: those the files' previews reported that the
// usual list lacks, once each in row order, then the usual list.

export const usualEncodings: readonly string[] = [
  'UTF-8', 'windows-1252', 'ISO-8859-1', 'windows-1250', 'windows-1251', 'IBM437', 'IBM850', 'IBM852', 'GBK', 'Big5',
  'Shift_JIS', 'EUC-KR', 'macintosh',
]

export function folderEncodings(reported: readonly (string | null)[]): string[] {
  const known = new Set(usualEncodings.map((e) => e.toLowerCase()))
  const extra: string[] = []
  for (const label of reported) {
    if (label === null || label === '' || known.has(label.toLowerCase())) continue
    known.add(label.toLowerCase())
    extra.push(label)
  }
  return [...extra, ...usualEncodings]
}
