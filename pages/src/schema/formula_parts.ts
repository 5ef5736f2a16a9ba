// The sections of the guide to formulas, one per kind of formula the pages take.

export const formulaParts = [
  'formula-calculated',
  'formula-rules',
  'formula-highlights',
  'formula-filters',
  'formula-steps',
] as const

export type FormulaPart = (typeof formulaParts)[number]
