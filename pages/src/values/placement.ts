// Where a floating list or dialog goes beside the box it belongs to. Rectangles come from the
// page in drawn pixels; when the page zooms itself they are divided by the zoom factor, so
// the position is in the units the floating element is laid out in.

export interface Box {
  left: number
  top: number
  width: number
  height: number
}

export interface Placed {
  left: number
  top: number
  above: boolean
}

/** How the element chooses to go above the anchor: "roomier" when the room below is too small
 *  and the room above is larger; "fits" whenever it does not fit below. */
export type Flip = 'roomier' | 'fits'

export const margin = 4

export function place(
  anchor: Box,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
  gap: number,
  flip: Flip,
  zoom = 1,
): Placed {
  const a = { left: anchor.left / zoom, top: anchor.top / zoom, width: anchor.width / zoom, height: anchor.height / zoom }
  const view = { width: viewport.width / zoom, height: viewport.height / zoom }
  const below = view.height - (a.top + a.height + gap) - margin
  const roomAbove = a.top - gap - margin
  const above = flip === 'fits' ? below < size.height : below < size.height && roomAbove > below
  const wanted = above ? a.top - gap - size.height : a.top + a.height + gap
  const top = Math.max(margin, Math.min(wanted, view.height - margin - size.height))
  const left = Math.max(margin, Math.min(a.left, view.width - margin - size.width))
  return { left, top, above }
}
