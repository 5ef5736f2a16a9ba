import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises } from '@vue/test-utils'
import type { FieldDef, Report, TableDef } from '../src/generated/protocol'
import { useFormsStore } from '../src/forms/forms_store'
import { uninstallAll } from '../src/host/services'
import { makeI18n } from '../src/i18n'
import { kindsOffered } from '../src/reports/designs'
import { useReportsStore } from '../src/reports/reports_store'
import { answer, describedField, FakeChannel } from './page_fake_host'

const fields = [describedField('name', 'text', 0), describedField('course', 'text', 1)] as unknown as FieldDef[]
const table = { ident: 'students', display_name: 'Students', fields, unique_together: [], rights: {} } as unknown as TableDef

function channel(keep: (sent: Report) => Report = (sent) => sent) {
  return new FakeChannel({
    list_reports: () => answer('reports', []),
    list_pins: () => answer('pins', { reports: [], queries: [] }),
    list_finds: () => answer('finds', []),
    list_forms: () => answer('forms', []),
    list_styles: () => answer('styles', []),
    run_report: () => Promise.reject({ error: 'internal', data: { message: 'not run here' } }),
    save_report: (args) => answer('report', keep(structuredClone((args as { report: Report }).report))),
  }).install()
}

beforeEach(() => {
  setActivePinia(createPinia())
  makeI18n('en')
})
afterEach(() => uninstallAll())

async function designing() {
  const reports = useReportsStore()
  await reports.load(table)
  reports.create('Diploma', 'certificate')
  const forms = useFormsStore()
  await forms.beginCertificate(table, reports.report!)
  return { reports, forms }
}

describe('a certificate’s layout designed through the forms store', () => {
  it('is offered as a new kind of report', () => {
    expect(kindsOffered).toContain('certificate')
  })

  it('goes back into a new report without saving it, and into a saved one with a save', async () => {
    const host = channel()
    const { reports, forms } = await designing()
    expect(forms.items.map((i) => (i.item === 'text' ? i.text : ''))).toEqual(['Diploma', 'This is to certify that {name}'])
    forms.addField('course')
    expect(await forms.save()).toBe(true)
    const layout = reports.report!.layout
    expect(layout.layout === 'certificate' && layout.form.items.map((i) => i.item)).toEqual(['text', 'text', 'field'])
    expect([reports.dirty, host.count('save_report')]).toEqual([true, 0])

    expect(await reports.save()).toBe(true)
    forms.addBox()
    expect(await forms.save()).toBe(true)
    await flushPromises()
    expect(host.count('save_report')).toBe(2)
    const sent = host.sent.filter((c) => c.command === 'save_report').at(-1) as { args: { report: Report; rename_from: string | null } }
    expect(sent.args.rename_from).toBe('Diploma')
    expect(sent.args.report.layout.layout === 'certificate' && sent.args.report.layout.form.items.at(-1)?.item).toBe('box')
    expect([reports.dirty, forms.dirty]).toEqual([false, false])
  })

  it('is gone once its report is closed, so the designer shows the table’s forms again', async () => {
    channel()
    const { reports, forms } = await designing()
    expect(forms.certificateGone()).toBe(false)
    reports.close()
    expect(forms.certificateGone()).toBe(true)
    await forms.begin(table)
    expect([forms.certificate, forms.certificateGone()]).toEqual([null, false])
  })

  it('is not put into another report opened meanwhile', async () => {
    channel()
    const { reports, forms } = await designing()
    reports.create('Letters', 'letter')
    forms.addBox()
    expect(await forms.save()).toBe(false)
    expect(reports.report!.layout.layout).toBe('letter')
  })

  it('tells when the host kept the report without the fields’ text styles', async () => {
    channel((sent) => {
      if (sent.layout.layout === 'certificate') sent.layout.form.items = sent.layout.form.items.map((i) => (i.item === 'field' ? { ...i, style_name: null } : i))
      return sent
    })
    const { reports, forms } = await designing()
    await reports.save()
    forms.addField('course')
    forms.setFieldStyle(forms.items.length - 1, 'Big')
    expect(await forms.save()).toBe(true)
    expect([reports.olderHost, forms.olderHost]).toEqual(['styles', true])
  })
})

