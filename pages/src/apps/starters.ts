// The ten built-in starter templates, in the short shapes: each relates its tables one to
// many through a key field of the parent and a field of the same name on the child; its
// first form shows a parent with a panel of its children; its first report and its saved
// query are pinned.

import type { FieldEntry, FindEntry, FormEntry, JoinEntry, QueryEntry, ReportEntry, TableEntry, Template } from './template'

type Extra = Partial<FieldEntry>
const text = (name: string, len = 80, extra: Extra = {}): FieldEntry => ({ name, type: { kind: 'text', max_len: len }, ...extra })
const memo = (name: string): FieldEntry => ({ name, type: { kind: 'memo' } })
const whole = (name: string, extra: Extra = {}): FieldEntry => ({ name, type: { kind: 'integer' }, ...extra })
const number = (name: string): FieldEntry => ({ name, type: { kind: 'number' } })
const amount = (name: string, extra: Extra = {}): FieldEntry => ({ name, type: { kind: 'decimal', scale: 4 }, ...extra })
const yesNo = (name: string, starts?: boolean): FieldEntry => ({
  name,
  type: { kind: 'boolean' },
  ...(starts === undefined ? {} : { starts: { default: 'value', value: { type: 'boolean', value: starts } } }),
})
const date = (name: string, today = false): FieldEntry => ({ name, type: { kind: 'date' }, ...(today ? { starts: { default: 'today' } } : {}) })
const choice = (name: string, values: string[]): FieldEntry => text(name, 40, { oneOf: values })
const key = (name: string): FieldEntry => whole(name, { required: true, unique: true })
const link = (name: string): FieldEntry => whole(name, { required: true })
const worked = (name: string, formula: string): FieldEntry => ({ name, type: { kind: 'text', max_len: null }, formula })
const req = { required: true } as const
const keyText = (name: string, len: number): FieldEntry => text(name, len, { required: true, unique: true })
const methods = ['Cash', 'Card', 'Bank transfer', 'Cheque']

const table = (name: string, fields: FieldEntry[]): TableEntry => ({ name, fields })
const join = (name: string, parent: string, to: string, field: string, childField = field): JoinEntry => ({
  name,
  from: [parent, field],
  to: [to, childField],
})
const find = (table: string, name: string, ...where: (string | boolean | number)[][]): FindEntry => ({ table, name, where })
// A form's rows: rows split by " / ", fields by ", "; "Field=Label" gives a label.
const form = (table: string, name: string, rows: string, related?: string): FormEntry => ({
  table,
  name,
  rows: rows.split(' / ').map((r) => r.split(', ').map((c) => (c.includes('=') ? c.split('=') : c))),
  ...(related ? { related: { join: related, columns: [] } } : {}),
})
interface ReportOutline {
  columns: string
  groupBy?: string
  totals?: [string, string][]
  records?: string
  sort: [string, boolean?][]
  folder: string
  pin?: true
}
const report = (table: string, name: string, s: ReportOutline): ReportEntry => ({
  table,
  name,
  folder: s.folder,
  columns: s.columns.split(', '),
  ...(s.groupBy ? { groupBy: s.groupBy } : {}),
  ...(s.totals ? { totals: s.totals } : {}),
  ...(s.records ? { records: s.records } : {}),
  sort: s.sort.map(([f, d]) => (d ? [f, true] : [f])),
  ...(s.pin ? { pin: true as const } : {}),
})
const query = (table: string, name: string, groupBy: string[], summaries: [string, string][]): QueryEntry => ({
  table,
  name,
  groupBy,
  summaries,
  pin: true,
})

function starter(
  k: string,
  name: string,
  description: string,
  parts: Pick<Template, 'tables' | 'joins' | 'finds' | 'forms' | 'reports' | 'queries'>,
): Template {
  return { key: k, name, description, ...parts }
}

export const starters: readonly Template[] = [
  starter('customers', 'Customer Manager', 'Who your customers are, how to reach them, and every call, visit and letter — with the next follow-up dated.', {
    tables: [
      table('Customers', [key('Customer number'), text('Name', 80, req), text('Company'), text('Email', 120), text('Phone', 30), text('Address', 120), text('Town', 60), text('Postcode', 12), date('Customer since', true), yesNo('Active', true), memo('Notes')]),
      table('Interactions', [link('Customer number'), date('Date', true), choice('Type', ['Call', 'Email', 'Visit', 'Letter', 'Meeting']), text('Summary', 120), memo('Details'), date('Follow up on')]),
    ],
    joins: [join('Interactions', 'Customers', 'Interactions', 'Customer number')],
    finds: [find('Customers', 'Active customers', ['Active', 'is', true]), find('Interactions', 'Follow-ups due', ['Follow up on', 'not_empty'])],
    forms: [
      form('Customers', 'Customer card', 'Customer number, Name, Company / Email, Phone / Address, Town, Postcode / Customer since, Active / Notes', 'Interactions'),
      form('Interactions', 'Interaction', 'Customer number, Date, Type / Summary / Details / Follow up on'),
    ],
    reports: [
      report('Customers', 'Customer list', { columns: 'Name, Company, Phone, Email, Town', groupBy: 'Town', totals: [['Name', 'count']], records: 'Active customers', sort: [['Name']], folder: 'Customers', pin: true }),
      report('Interactions', 'Follow-ups', { columns: 'Follow up on, Customer number, Type, Summary', records: 'Follow-ups due', sort: [['Follow up on']], folder: 'Customers' }),
    ],
    queries: [query('Interactions', 'Interactions by type', ['Type'], [['Date', 'count']])],
  }),
  starter('inventory', 'Inventory', 'Every item you stock, where it is, and what it costs — with a movements log that adds up to what is on hand.', {
    tables: [
      table('Items', [keyText('SKU', 40), text('Name', 120, req), text('Category', 60), whole('Reorder level'), amount('Unit cost'), amount('Sell price'), text('Location', 60), text('Supplier', 80), memo('Notes'), worked('On hand', 'SUMOF([Movements], [Change])')]),
      table('Movements', [text('SKU', 40, req), date('Date', true), whole('Change', req), choice('Reason', ['Received', 'Sold', 'Adjusted', 'Returned', 'Damaged']), text('Reference', 60), memo('Notes')]),
    ],
    joins: [join('Movements', 'Items', 'Movements', 'SKU')],
    finds: [find('Movements', 'Sold', ['Reason', 'is', 'Sold']), find('Movements', 'Received', ['Reason', 'is', 'Received'])],
    forms: [
      form('Items', 'Item card', 'SKU, Name, Category / Unit cost, Sell price, On hand=On hand now / Reorder level, Location, Supplier / Notes', 'Movements'),
      form('Movements', 'Movement', 'SKU, Date / Change, Reason, Reference / Notes'),
    ],
    reports: [
      report('Items', 'Stock on hand', { columns: 'SKU, Name, Location, Reorder level, On hand', groupBy: 'Category', totals: [['SKU', 'count']], sort: [['Name']], folder: 'Stock', pin: true }),
      report('Movements', 'Movements log', { columns: 'Date, SKU, Change, Reason, Reference', groupBy: 'Reason', totals: [['Change', 'sum']], sort: [['Date', true]], folder: 'Stock' }),
    ],
    queries: [query('Movements', 'Movements by reason', ['Reason'], [['Change', 'sum']])],
  }),
  starter('jobs', 'Job / Work Order Manager', 'Jobs from quote to invoice, who they are for, who is on them, and the hours and parts each one takes.', {
    tables: [
      table('Customers', [key('Customer number'), text('Name', 80, req), text('Phone', 30), text('Email', 120), text('Address', 120), memo('Notes')]),
      table('Jobs', [key('Job number'), link('Customer number'), text('Description', 200, req), choice('Status', ['Quoted', 'Scheduled', 'In progress', 'Done', 'Invoiced']), date('Opened', true), date('Due'), text('Assigned to', 60), amount('Estimate'), memo('Notes'), worked('Hours', 'SUMOF([Job lines], [Hours])'), worked('Parts cost', 'SUMOF([Job lines], [Parts])')]),
      table('Job lines', [link('Job number'), date('Date', true), text('Work done', 200), number('Hours'), amount('Rate'), amount('Parts')]),
    ],
    joins: [join('Jobs', 'Customers', 'Jobs', 'Customer number'), join('Job lines', 'Jobs', 'Job lines', 'Job number')],
    finds: [find('Jobs', 'Quoted', ['Status', 'is', 'Quoted']), find('Jobs', 'In progress', ['Status', 'is', 'In progress'])],
    forms: [
      form('Customers', 'Customer card', 'Customer number, Name / Phone, Email / Address / Notes', 'Jobs'),
      form('Jobs', 'Job card', 'Job number, Customer number, Status / Description / Opened, Due, Assigned to / Estimate, Hours=Hours so far, Parts cost=Parts so far / Notes', 'Job lines'),
      form('Job lines', 'Job line', 'Job number, Date / Work done / Hours, Rate, Parts'),
    ],
    reports: [
      report('Jobs', 'Job board', { columns: 'Job number, Description, Customer number, Due, Assigned to', groupBy: 'Status', totals: [['Job number', 'count']], sort: [['Due']], folder: 'Jobs', pin: true }),
      report('Job lines', 'Time and parts', { columns: 'Job number, Date, Work done, Hours, Parts', groupBy: 'Job number', totals: [['Hours', 'sum'], ['Parts', 'sum']], sort: [['Date']], folder: 'Jobs' }),
    ],
    queries: [query('Jobs', 'Jobs by status', ['Status'], [['Job number', 'count'], ['Estimate', 'sum']])],
  }),
  starter('membership', 'Membership Manager', 'Members, what kind of membership each holds, when it falls due, and every payment — totalled per member.', {
    tables: [
      table('Members', [key('Member number'), text('First name', 60, req), text('Last name', 60, req), text('Email', 120), text('Phone', 30), text('Address', 120), date('Joined', true), choice('Membership type', ['Individual', 'Family', 'Student', 'Senior', 'Life']), choice('Status', ['Active', 'Lapsed', 'Honorary']), date('Renewal due'), memo('Notes'), worked('Paid to date', 'SUMOF([Payments], [Amount])')]),
      table('Payments', [link('Member number'), date('Date', true), amount('Amount', req), choice('Method', methods), whole('For year'), text('Reference', 60)]),
    ],
    joins: [join('Payments', 'Members', 'Payments', 'Member number')],
    finds: [find('Members', 'Active members', ['Status', 'is', 'Active']), find('Members', 'Lapsed', ['Status', 'is', 'Lapsed'])],
    forms: [
      form('Members', 'Member card', 'Member number, First name, Last name / Email, Phone / Address / Joined, Membership type, Status / Renewal due, Paid to date / Notes', 'Payments'),
      form('Payments', 'Payment', 'Member number, Date / Amount, Method / For year, Reference'),
    ],
    reports: [
      report('Members', 'Membership list', { columns: 'Last name, First name, Email, Phone, Renewal due', groupBy: 'Membership type', totals: [['Member number', 'count']], records: 'Active members', sort: [['Last name'], ['First name']], folder: 'Members', pin: true }),
      report('Payments', 'Payments received', { columns: 'Date, Member number, Amount, Method, Reference', groupBy: 'For year', totals: [['Amount', 'sum']], sort: [['Date', true]], folder: 'Members' }),
    ],
    queries: [query('Members', 'Members by type', ['Membership type', 'Status'], [['Member number', 'count']])],
  }),
  starter('crm', 'Contacts / CRM', 'Contacts and the companies they belong to, where each one stands, and the deals and activities behind them.', {
    tables: [
      table('Contacts', [key('Contact number'), text('Name', 80, req), text('Company', 80), text('Job title', 60), text('Email', 120), text('Phone', 30), text('Mobile', 30), choice('Stage', ['Lead', 'Contacted', 'Qualified', 'Proposal', 'Won', 'Lost']), text('Source', 60), text('Owner', 60), date('Added', true), memo('Notes'), worked('Pipeline', 'SUMOF([Deals], [Value])')]),
      table('Deals', [link('Contact number'), text('Deal', 120, req), amount('Value'), choice('Stage', ['Open', 'Won', 'Lost']), date('Expected close'), memo('Notes')]),
      table('Activities', [link('Contact number'), date('Date', true), choice('Type', ['Call', 'Email', 'Meeting', 'Demo', 'Note']), text('Summary', 160), date('Next step on')]),
    ],
    joins: [join('Deals', 'Contacts', 'Deals', 'Contact number'), join('Activities', 'Contacts', 'Activities', 'Contact number')],
    finds: [find('Contacts', 'Open leads', ['Stage', 'is_not', 'Won'], ['Stage', 'is_not', 'Lost']), find('Deals', 'Open deals', ['Stage', 'is', 'Open'])],
    forms: [
      form('Contacts', 'Contact card', 'Contact number, Name, Company / Job title, Stage / Email, Phone, Mobile / Source, Owner, Added / Pipeline=Open pipeline / Notes', 'Deals'),
      form('Deals', 'Deal', 'Contact number, Deal / Value, Stage, Expected close / Notes'),
      form('Activities', 'Activity', 'Contact number, Date, Type / Summary / Next step on'),
    ],
    reports: [
      report('Deals', 'Pipeline', { columns: 'Deal, Contact number, Value, Expected close', groupBy: 'Stage', totals: [['Value', 'sum']], records: 'Open deals', sort: [['Expected close']], folder: 'Sales', pin: true }),
      report('Contacts', 'Contacts by owner', { columns: 'Name, Company, Stage, Email, Phone', groupBy: 'Owner', totals: [['Contact number', 'count']], sort: [['Name']], folder: 'Sales' }),
    ],
    queries: [query('Contacts', 'Contacts by stage', ['Stage'], [['Contact number', 'count']])],
  }),
  starter('assets', 'Asset Tracker', 'Equipment by tag: what it is, where it is, who has it, what it cost, and every service visit since.', {
    tables: [
      table('Assets', [keyText('Asset tag', 40), text('Name', 120, req), text('Category', 60), text('Serial number', 80), date('Purchased'), amount('Cost'), text('Location', 80), text('Assigned to', 80), choice('Condition', ['New', 'Good', 'Fair', 'Poor', 'Retired']), date('Warranty until'), memo('Notes'), worked('Upkeep to date', 'SUMOF([Maintenance], [Cost])')]),
      table('Maintenance', [text('Asset tag', 40, req), date('Date', true), text('Work done', 200), amount('Cost'), text('Done by', 80), date('Next due')]),
    ],
    joins: [join('Maintenance', 'Assets', 'Maintenance', 'Asset tag')],
    finds: [find('Assets', 'In service', ['Condition', 'is_not', 'Retired']), find('Maintenance', 'Due', ['Next due', 'not_empty'])],
    forms: [
      form('Assets', 'Asset card', 'Asset tag, Name, Category / Serial number, Purchased, Cost / Location, Assigned to, Condition / Warranty until, Upkeep to date / Notes', 'Maintenance'),
      form('Maintenance', 'Maintenance', 'Asset tag, Date / Work done / Cost, Done by, Next due'),
    ],
    reports: [
      report('Assets', 'Asset register', { columns: 'Asset tag, Name, Location, Assigned to, Condition', groupBy: 'Category', totals: [['Cost', 'sum']], records: 'In service', sort: [['Name']], folder: 'Assets', pin: true }),
      report('Maintenance', 'Maintenance due', { columns: 'Next due, Asset tag, Work done, Done by', records: 'Due', sort: [['Next due']], folder: 'Assets' }),
    ],
    queries: [query('Assets', 'Assets by condition', ['Condition'], [['Asset tag', 'count'], ['Cost', 'sum']])],
  }),
  starter('property', 'Property Manager', 'Properties, the tenants in them, the rent that comes in and the repairs that go out.', {
    tables: [
      table('Properties', [keyText('Property code', 20), text('Address', 160, req), text('Town', 60), choice('Type', ['House', 'Flat', 'Office', 'Shop', 'Land']), whole('Bedrooms'), amount('Monthly rent'), choice('Status', ['Let', 'Vacant', 'Under offer', 'Being repaired']), memo('Notes'), worked('Rent received', 'SUMOF([Rent payments], [Amount])'), worked('Repair costs', 'SUMOF([Repairs], [Cost])')]),
      table('Tenants', [text('Property code', 20, req), text('Name', 80, req), text('Phone', 30), text('Email', 120), date('Lease starts'), date('Lease ends'), amount('Deposit held'), memo('Notes')]),
      table('Rent payments', [text('Property code', 20, req), date('Date', true), amount('Amount', req), text('For period', 40), choice('Method', methods)]),
      table('Repairs', [text('Property code', 20, req), date('Reported', true), text('Problem', 200, req), text('Contractor', 80), amount('Cost'), yesNo('Done', false)]),
    ],
    joins: [join('Tenants', 'Properties', 'Tenants', 'Property code'), join('Rent payments', 'Properties', 'Rent payments', 'Property code'), join('Repairs', 'Properties', 'Repairs', 'Property code')],
    finds: [find('Properties', 'Vacant', ['Status', 'is', 'Vacant']), find('Repairs', 'Outstanding repairs', ['Done', 'is', false])],
    forms: [
      form('Properties', 'Property card', 'Property code, Type, Status / Address / Town, Bedrooms, Monthly rent / Rent received, Repair costs / Notes', 'Tenants'),
      form('Tenants', 'Tenant', 'Property code, Name / Phone, Email / Lease starts, Lease ends, Deposit held / Notes'),
      form('Repairs', 'Repair', 'Property code, Reported, Done / Problem / Contractor, Cost'),
    ],
    reports: [
      report('Properties', 'Portfolio', { columns: 'Property code, Address, Town, Monthly rent, Status', groupBy: 'Type', totals: [['Monthly rent', 'sum']], sort: [['Address']], folder: 'Properties', pin: true }),
      report('Repairs', 'Outstanding repairs', { columns: 'Reported, Property code, Problem, Contractor, Cost', records: 'Outstanding repairs', sort: [['Reported']], folder: 'Properties' }),
      report('Rent payments', 'Rent received', { columns: 'Date, Amount, For period, Method', groupBy: 'Property code', totals: [['Amount', 'sum']], sort: [['Date', true]], folder: 'Properties' }),
    ],
    queries: [query('Properties', 'Properties by status', ['Status'], [['Property code', 'count'], ['Monthly rent', 'sum']])],
  }),
  starter('sales', 'Sales / Orders', 'Customers, their orders, and the lines on each order — every line priced exactly, quantity times each.', {
    tables: [
      table('Customers', [key('Customer number'), text('Name', 80, req), text('Email', 120), text('Phone', 30), text('Billing address', 160), text('Delivery address', 160), memo('Notes')]),
      table('Orders', [key('Order number'), link('Customer number'), date('Ordered', true), choice('Status', ['New', 'Paid', 'Packed', 'Shipped', 'Cancelled']), amount('Shipping'), memo('Notes'), worked('Lines', 'COUNTOF([Order lines])')]),
      table('Order lines', [link('Order number'), text('Item', 120, req), whole('Quantity', req), amount('Each', req), worked('Line total', '[Quantity] * [Each]')]),
    ],
    joins: [join('Orders', 'Customers', 'Orders', 'Customer number'), join('Order lines', 'Orders', 'Order lines', 'Order number')],
    finds: [find('Orders', 'New orders', ['Status', 'is', 'New']), find('Orders', 'To ship', ['Status', 'is', 'Packed'])],
    forms: [
      form('Customers', 'Customer card', 'Customer number, Name / Email, Phone / Billing address / Delivery address / Notes', 'Orders'),
      form('Orders', 'Order', 'Order number, Customer number / Ordered, Status, Shipping / Notes', 'Order lines'),
    ],
    reports: [
      report('Orders', 'Orders by status', { columns: 'Order number, Customer number, Ordered, Lines, Shipping', groupBy: 'Status', totals: [['Order number', 'count']], sort: [['Ordered', true]], folder: 'Sales', pin: true }),
      report('Order lines', 'Items sold', { columns: 'Order number, Quantity, Each, Line total', groupBy: 'Item', totals: [['Quantity', 'sum'], ['Line total', 'sum']], sort: [['Order number']], folder: 'Sales' }),
    ],
    queries: [query('Orders', 'Order count by status', ['Status'], [['Order number', 'count']])],
  }),
  starter('parts', 'Parts Catalog', 'Parts by number, who supplies each one at what price and lead time, and where it lives on the shelf.', {
    tables: [
      table('Parts', [keyText('Part number', 40), text('Description', 160, req), text('Category', 60), text('Manufacturer', 80), amount('Unit price'), whole('In stock'), text('Bin location', 40), memo('Notes'), worked('Suppliers', 'COUNTOF([Supplier parts])')]),
      table('Suppliers', [keyText('Supplier code', 20), text('Name', 80, req), text('Phone', 30), text('Email', 120), text('Account number', 40), memo('Notes')]),
      table('Supplier parts', [text('Part number', 40, req), text('Supplier code', 20, req), text("Supplier's part number", 40), amount('Cost'), whole('Lead time (days)'), yesNo('Preferred', false)]),
    ],
    joins: [join('Supplier parts', 'Parts', 'Supplier parts', 'Part number'), join('Parts supplied', 'Suppliers', 'Supplier parts', 'Supplier code')],
    finds: [find('Parts', 'Out of stock', ['In stock', 'at_most', 0]), find('Supplier parts', 'Preferred suppliers', ['Preferred', 'is', true])],
    forms: [
      form('Parts', 'Part card', 'Part number, Description / Category, Manufacturer / Unit price, In stock, Bin location / Suppliers / Notes', 'Supplier parts'),
      form('Suppliers', 'Supplier card', 'Supplier code, Name / Phone, Email, Account number / Notes', 'Parts supplied'),
    ],
    reports: [
      report('Parts', 'Parts list', { columns: 'Part number, Description, Manufacturer, Unit price, In stock', groupBy: 'Category', totals: [['Part number', 'count']], sort: [['Part number']], folder: 'Parts', pin: true }),
      report('Supplier parts', 'Where to buy', { columns: "Supplier code, Supplier's part number, Cost, Lead time (days)", groupBy: 'Part number', records: 'Preferred suppliers', sort: [['Part number']], folder: 'Parts' }),
    ],
    queries: [query('Parts', 'Stock by category', ['Category'], [['Part number', 'count'], ['In stock', 'sum']])],
  }),
  starter('donors', 'Donor / Nonprofit Manager', 'Donors and every gift, the campaigns the gifts were for, and who still needs thanking — with totals both ways.', {
    tables: [
      table('Donors', [key('Donor number'), text('Name', 80, req), choice('Donor type', ['Individual', 'Business', 'Foundation', 'Trust']), text('Email', 120), text('Phone', 30), text('Address', 160), date('Donor since', true), memo('Notes'), worked('Given to date', 'SUMOF([Donations], [Amount])')]),
      table('Campaigns', [keyText('Campaign', 80), amount('Goal'), date('Starts'), date('Ends'), memo('Notes'), worked('Raised', 'SUMOF([Gifts], [Amount])')]),
      table('Donations', [link('Donor number'), date('Date', true), amount('Amount', req), text('Campaign', 80), choice('Method', methods), yesNo('Thanked', false), memo('Notes')]),
    ],
    joins: [join('Donations', 'Donors', 'Donations', 'Donor number'), join('Gifts', 'Campaigns', 'Donations', 'Campaign')],
    finds: [find('Donations', 'Not yet thanked', ['Thanked', 'is', false]), find('Donors', 'Organisations', ['Donor type', 'is_not', 'Individual'])],
    forms: [
      form('Donors', 'Donor card', 'Donor number, Name, Donor type / Email, Phone / Address / Donor since, Given to date / Notes', 'Donations'),
      form('Campaigns', 'Campaign', 'Campaign, Goal / Starts, Ends, Raised=Raised so far / Notes', 'Gifts'),
      form('Donations', 'Donation', 'Donor number, Date, Amount / Campaign, Method, Thanked / Notes'),
    ],
    reports: [
      report('Donations', 'Thank-you list', { columns: 'Date, Donor number, Amount, Campaign, Method', records: 'Not yet thanked', sort: [['Date']], folder: 'Giving', pin: true }),
      report('Donations', 'Giving by campaign', { columns: 'Date, Donor number, Amount, Method', groupBy: 'Campaign', totals: [['Amount', 'sum']], sort: [['Date', true]], folder: 'Giving' }),
      report('Donors', 'Donor list', { columns: 'Name, Email, Phone, Given to date', groupBy: 'Donor type', totals: [['Donor number', 'count']], sort: [['Name']], folder: 'Giving' }),
    ],
    queries: [query('Donations', 'Giving by method', ['Method'], [['Amount', 'sum'], ['Donor number', 'count']])],
  }),
]
