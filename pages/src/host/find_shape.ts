// Whether a find carried inside another answer has a find's shape: its requests, each with
// its criteria and whether it omits. A find not of that shape is not passed on.

import type { Find } from '../generated/protocol'
import { member } from './host_error'

export function isFind(data: unknown): data is Find {
  const requests = member(data, 'requests')
  return (
    Array.isArray(requests) &&
    requests.every((r: unknown) => Array.isArray(member(r, 'criteria')) && typeof member(r, 'omit') === 'boolean')
  )
}
