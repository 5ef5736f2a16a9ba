import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useStylesStore } from '../src/stores/styles'
import { FakeChannel, answer } from './page_fake_host'

beforeEach(() => setActivePinia(createPinia()))

describe('the styles store', () => {
  it('reads the styles once, keeps those that read, and reads again for another database', async () => {
    const channel = new FakeChannel({
      list_styles: () =>
        answer('styles', [
          { name: 'Loud', color: '#b91c1c', bold: true, italic: false },
          { name: 'Plain', color: null },
          { name: 7, color: '#000' },
          { name: 'Odd', color: 3 },
        ]),
    }).install()
    const styles = useStylesStore()
    await Promise.all([styles.ensure(), styles.ensure()])
    await styles.ensure()
    expect(channel.count('list_styles')).toBe(1)
    expect([...styles.byName]).toEqual([
      ['Loud', { color: '#b91c1c', bold: true, italic: false }],
      ['Plain', { color: null, bold: false, italic: false }],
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
