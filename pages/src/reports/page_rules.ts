// The one print rule of the document: every mounted set of report pages registers its own,
// and the one that registered last is in force; when it goes, the one before takes over.

const rules = new Map<symbol, string>()

function apply() {
  if (typeof document === 'undefined') return
  let element = document.head.querySelector<HTMLStyleElement>('style[data-report-page]')
  const texts = [...rules.values()]
  const last = texts[texts.length - 1]
  if (last === undefined) {
    element?.remove()
    return
  }
  if (!element) {
    element = document.createElement('style')
    element.setAttribute('data-report-page', '')
    document.head.appendChild(element)
  }
  element.textContent = last
}

/** Sets (or keeps the place of and updates) the rule of one holder. */
export function setPageRule(holder: symbol, rule: string) {
  rules.set(holder, rule)
  apply()
}

export function dropPageRule(holder: symbol) {
  rules.delete(holder)
  apply()
}
