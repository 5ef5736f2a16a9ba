import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useStylesStore } from '../src/stores/styles'
import { FakeChannel, answer } from './page_fake_host'
import type { SavedStyle, Style } from '../src/generated/protocol'

beforeEach(() => setActivePinia(createPinia()))

const listed = (style: Style): SavedStyle => ({ style, created_at: '2026-01-31 14:05:09', updated_at: '2026-01-31 14:05:09' })

describe('the styles store', () => {
  it('reads the styles once, keeps those whose stored form reads, and reads again for another database', async () => {
    const channel = new FakeChannel({
      list_styles: () =>
        answer('styles', [
          listed({ name: 'Loud', size_pt: 12, bold: true, italic: false, align: 'left', color: '#b91c1c' }),
          listed({ name: 'Plain', size_pt: 10, bold: false, italic: false, align: 'right', color: '#000000' }),
          {
            ...listed({ name: 'Hand made', size_pt: 0, bold: false, italic: false, align: 'left', color: '#000000' }),
            refused: { message: 'the style cannot be read', said: { key: 'design.styleUnreadable', params: {} } },
          },
        ]),
    }).install()
    const styles = useStylesStore()
    await Promise.all([styles.ensure(), styles.ensure()])
    await styles.ensure()
    expect(channel.count('list_styles')).toBe(1)
    expect([...styles.byName]).toEqual([
      ['Loud', { color: '#b91c1c', bold: true, italic: false }],
      ['Plain', { color: '#000000', bold: false, italic: false }],
    ])
    styles.forget()
    expect(styles.byName.size).toBe(0)
    await styles.ensure()
    expect(channel.count('list_styles')).toBe(2)
  })

  it('has no styles when the program cannot list them', async () => {
    new FakeChannel().install()
    const styles = useStylesStore()
    await styles.ensure()
    expect(styles.byName.size).toBe(0)
  })
})
