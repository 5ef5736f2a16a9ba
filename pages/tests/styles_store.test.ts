// @vitest-environment node
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { useStylesStore } from '../src/stores/styles'
import { currentLanguage } from '../src/i18n'
import { FakeChannel, answer } from './page_fake_host'
import type { SavedStyle, Style } from '../src/generated/protocol'

beforeEach(() => {
  setActivePinia(createPinia())
  currentLanguage.value = 'en'
})

const style = (name: string, more: Partial<Style> = {}): Style => ({ name, size_pt: 11, bold: false, italic: false, align: 'left', color: '#000000', ...more })
const listed = (s: Style): SavedStyle => ({ style: s, created_at: '2026-01-31 14:05:09', updated_at: '2026-01-31 14:05:09' })
const names = (saved: readonly SavedStyle[]) => saved.map((s) => s.style.name)
const refusal = (key: string) => ({ error: 'conflict', data: { what: key, said: { key, params: { name: 'Loud', wearers: 'Invoice' } } } })

describe('the styles store', () => {
  it('reads the styles once, keeps a style whose stored form no longer reads out of the lookup, and reads again for another database', async () => {
    const channel = new FakeChannel({
      list_styles: () =>
        answer('styles', [
          listed(style('Loud', { size_pt: 12, bold: true, color: '#b91c1c' })),
          listed(style('Plain', { align: 'right' })),
          { ...listed(style('Hand made', { size_pt: 0 })), refused: { message: 'the style cannot be read', said: { key: 'design.styleUnreadable', params: {} } } },
        ]),
    }).install()
    const styles = useStylesStore()
    await styles.ensure()
    await styles.ensure()
    expect(channel.count('list_styles')).toBe(1)
    expect(styles.loaded).toBe(true)
    expect([...styles.byName.keys()]).toEqual(['Loud', 'Plain'])
    expect(styles.byName.get('Loud')).toMatchObject({ size_pt: 12, bold: true, color: '#b91c1c' })
    styles.forget()
    expect(styles.byName.size).toBe(0)
    await styles.ensure()
    expect(channel.count('list_styles')).toBe(2)
  })

  it('reads again after a failed first reading, keeping the error until a change succeeds', async () => {
    let fails = true
    const channel = new FakeChannel({
      list_styles: () => {
        if (fails) throw { error: 'internal', data: { message: 'disk' } }
        return answer('styles', [listed(style('Loud'))])
      },
      save_style: () => answer('style', style('Quiet')),
    }).install()
    const styles = useStylesStore()
    await styles.ensure()
    expect(styles.loaded).toBe(false)
    expect(styles.error?.kind).toBe('internal')
    fails = false
    await styles.ensure()
    expect(channel.count('list_styles')).toBe(2)
    expect(names(styles.saved)).toEqual(['Loud'])
    expect(styles.error).not.toBeNull()
    expect(await styles.save(style('Quiet'))).toBe(true)
    expect(styles.error).toBeNull()
  })

  it('keeps names in the interface language’s order, and sorts again when the language changes', async () => {
    new FakeChannel({
      list_styles: () => answer('styles', ['item 10', 'Item 9', 'heading', 'item 2', 'Heading', 'Ähre', 'Zebra', 'nz', 'ñu'].map((n) => listed(style(n)))),
    }).install()
    const styles = useStylesStore()
    await styles.load()
    expect(names(styles.saved)).toEqual(['Ähre', 'Heading', 'heading', 'item 2', 'Item 9', 'item 10', 'ñu', 'nz', 'Zebra'])
    expect(styles.byName.has('Heading') && styles.byName.has('heading')).toBe(true)
    // Spanish has ñ as a letter of its own after n; English takes it as n with a tilde.
    await styles.load()
    const pair = () => names(styles.saved).filter((n) => n === 'ñu' || n === 'nz')
    expect(pair()).toEqual(['ñu', 'nz'])
    currentLanguage.value = 'es'
    await nextTick()
    expect(pair()).toEqual(['nz', 'ñu'])
  })

  it('sends the name a style was stored under, and null for a new one', async () => {
    const channel = new FakeChannel({
      list_styles: () => answer('styles', []),
      save_style: () => answer('style', style('Loud')),
    }).install()
    const styles = useStylesStore()
    await styles.save(style('Loud'))
    await styles.save(style('Loud'), 'Loud')
    await styles.save(style('Louder'), 'Loud')
    const sent = channel.sent.filter((c) => c.command === 'save_style').map((c) => ('args' in c ? c.args : null))
    expect(sent.map((a) => (a as { rename_from: unknown }).rename_from)).toEqual([null, 'Loud', 'Loud'])
    expect(channel.count('list_styles')).toBe(3)
  })

  it.each([
    ['save', 'design.styleTaken', (s: ReturnType<typeof useStylesStore>) => s.save(style('Loud'))],
    ['remove', 'style.inUse', (s: ReturnType<typeof useStylesStore>) => s.remove('Loud')],
  ])('a refused %s keeps the list, holds the refusal and is no longer busy', async (_, key, act) => {
    const channel = new FakeChannel({
      list_styles: () => answer('styles', [listed(style('Loud'))]),
      save_style: () => {
        throw refusal(key)
      },
      delete_style: () => {
        throw refusal(key)
      },
    }).install()
    const styles = useStylesStore()
    await styles.load()
    expect(await act(styles)).toBe(false)
    expect(names(styles.saved)).toEqual(['Loud'])
    expect(styles.error?.said?.key).toBe(key)
    expect(styles.busy).toBe(false)
    expect(channel.count('list_styles')).toBe(1)
  })

  it('a deletion that succeeds while the reading after it fails still answers true, with the reading’s failure', async () => {
    let lists = 0
    new FakeChannel({
      list_styles: () => {
        lists += 1
        if (lists > 1) throw { error: 'internal', data: { message: 'gone' } }
        return answer('styles', [listed(style('Loud'))])
      },
      delete_style: () => answer('done'),
    }).install()
    const styles = useStylesStore()
    await styles.load()
    expect(await styles.remove('Loud')).toBe(true)
    expect(styles.error?.kind).toBe('internal')
    expect(names(styles.saved)).toEqual(['Loud'])
  })

  it('turns an answer of the wrong kind into an internal failure', async () => {
    new FakeChannel({ list_styles: () => answer('forms', []) }).install()
    const styles = useStylesStore()
    await styles.load()
    expect(styles.error?.kind).toBe('internal')
    expect(styles.error?.message).toBe('the host failed: asked for styles and the host answered forms')
  })
})
