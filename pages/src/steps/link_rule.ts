// What an "open link" step may open. The address comes from record data, so anybody who can
// type into a field can aim it: only the link kinds cells open pass, never a scheme that can
// run something, and for files never one that names a program. The shell checks files again
// on the disk, through symbolic links, before it opens one.

import { neverOpened } from '../stores/link_kinds'
import { openableLink } from '../values/links'
import type { Value } from '../values/value'
import { problem } from './stops'

// Files a desktop runs rather than shows, by their last extension.
const programFiles = new Set([
  'exe', 'com', 'bat', 'cmd', 'msi', 'msp', 'scr', 'pif', 'ps1', 'psm1', 'vbs', 'vbe', 'js', 'jse', 'wsf', 'wsh',
  'hta', 'cpl', 'reg', 'lnk', 'app', 'sh', 'bash', 'zsh', 'csh', 'ksh', 'fish', 'run', 'bin', 'appimage', 'jar',
  'jnlp', 'command', 'tool', 'workflow', 'pkg', 'mpkg', 'msc', 'chm', 'hlp', 'url', 'website', 'appref-ms',
  'application', 'settingcontent-ms', 'library-ms', 'search-ms', 'scf', 'inf', 'diagcab', 'msix', 'msixbundle',
  'appx', 'appinstaller', 'xll', 'gadget', 'py', 'pyw', 'pl', 'rb', 'php', 'lua', 'tcl', 'desktop', 'deb', 'rpm',
  'flatpakref', 'snap', 'elf', 'so', 'out',
])

function fileExtension(link: string): string {
  let path = link.replace(/^file:\/\//i, '').split(/[?#]/)[0] ?? ''
  try {
    path = decodeURIComponent(path)
  } catch {
    // An address that does not decode is judged as it is written.
  }
  const name = path.replace(/\/+$/, '').split('/').pop() ?? ''
  const dot = name.lastIndexOf('.')
  return dot <= 0 ? '' : name.slice(dot + 1).toLowerCase()
}

/** The link to open for a step's worked-out address; throws the step's problem otherwise. */
export function stepLink(value: Value, added: readonly string[]): string {
  const kinds = added.filter((kind) => !(neverOpened as readonly string[]).includes(kind.toLowerCase()))
  const link = openableLink(value, kinds)
  if (link !== null) {
    if (/^file:/i.test(link) && programFiles.has(fileExtension(link))) throw problem('formView.steps.programLink', { text: link })
    return link
  }
  const text = value.type === 'text' ? value.value.trim() : ''
  if (/^orvan:/i.test(text)) throw problem('formView.steps.insideLink', { text })
  if (text !== '') throw problem('formView.steps.notALink', { text })
  throw problem('formView.steps.noLink', { text })
}

