// The command protocol as the pages see it. Written at build time from the core's
// command and response tables; do not edit.

export interface Said { key: string; params: Record<string, string>; }

export interface DatabaseInfo { display_name: string; format_version: number; table_count: number; maintenance: string | null; database_id: string | null; }

/** The SQL name of a table or field. */
export type Identifier = string;

export interface TableSummary { ident: Identifier; display_name: string; field_count: number; folder: string | null; readable?: boolean; }

export type FieldType =
  | { kind: "text"; max_len: number | null; }
  | { kind: "memo"; }
  | { kind: "integer"; }
  | { kind: "number"; }
  | { kind: "decimal"; scale: number; }
  | { kind: "boolean"; }
  | { kind: "date"; }
  | { kind: "time"; }
  | { kind: "timestamp"; };

export type Value =
  | { type: "null"; }
  | { type: "text"; value: string; }
  | { type: "integer"; value: number | string; }
  | { type: "number"; value: number; }
  | { type: "boolean"; value: boolean; }
  | { type: "decimal"; value: string; }
  | { type: "date"; value: string; }
  | { type: "time"; value: string; }
  | { type: "timestamp"; value: string; };

export type FieldDefault =
  | { default: "value"; value: Value; }
  | { default: "today"; }
  | { default: "now"; }
  | { default: "expression"; sql: string; };

export type Rule =
  | { rule: "between"; from: Value | null; to: Value | null; }
  | { rule: "one_of"; values: Array<Value>; several?: boolean; }
  | { rule: "must_be_true"; formula: string; };

export interface Highlight { when: string; style: string; }

export interface FieldDef { ident: Identifier; display_name: string; field_type: FieldType; required: boolean; unique: boolean; display_order: number; calculated: boolean; formula: string | null; summarises: boolean; default_value: FieldDefault | null; rules: Array<Rule>; formatting: Array<Highlight>; read_only: boolean; }

export interface RecordRights { create: boolean; update: boolean; delete: boolean; narrowed?: boolean; }

export interface UnreadableDesign { kind: string; name: string; }

export interface TableDef { ident: Identifier; display_name: string; fields: Array<FieldDef>; unique_together: Array<Array<Identifier>>; rights: RecordRights; unreadable?: Array<UnreadableDesign>; }

export interface Audit { created_at: string | null; created_by: string | null; updated_at: string | null; updated_by: string | null; }

export interface Row { id: number; version: number; values: Array<Value>; audit: Audit; }

export interface RowPage { columns: Array<Identifier>; rows: Array<Row>; offset: number; total: number; table_total: number; }

export interface CommitOutcome { inserted: Array<number>; updated: number; deleted: number; }

export interface SummaryUse { table: Identifier; field: Identifier; }

export interface TestUse { form: string | null; name: string; }

export interface FieldUsage { relationships: Array<string>; calculations: Array<string>; checks: Array<string>; unique_together: Array<Array<string>>; saved_finds: Array<string>; forms: Array<string>; reports: Array<string>; worksheets: Array<string>; highlights: Array<string>; roles: Array<string>; summaries: Array<SummaryUse>; macros: Array<string>; tests: Array<TestUse>; }

export interface FindUsage { reports: Array<string>; forms: Array<string>; macros: Array<string>; }

export interface FormOnTable { form: string; table: string; }

export interface QueryUsage { forms: Array<FormOnTable>; }

export interface Difference { id: number; held: Value; works_out: Value; }

export interface TypeChange { field: string; from: FieldType; to: FieldType; records: number; kept: number; lost: number; examples: Array<string>; blocked: string | null; blocked_said: Said | null; usage: FieldUsage; formula: string | null; differ: number; filled: number; differences: Array<Difference>; hidden_from: Array<string>; unreadable?: Array<UnreadableDesign>; }

export interface FormulaMeaning { field_type: FieldType; describes: string; uses: Array<Identifier>; summarises: Array<string>; }

export interface User { id: number; login: string; display_name: string; is_active: boolean; is_admin: boolean; role: string; }

export interface Role { id: number; name: string; is_admin: boolean; }

export interface TablePermissions { read: boolean; create: boolean; update: boolean; delete: boolean; }

export type FieldAccess = "read_only" | "hidden";

export interface TableGrant { table: Identifier; display_name: string; permissions: TablePermissions; filter: string | null; field_access: Record<string, FieldAccess>; }

export interface RoleDef { role: Role; grants: Array<TableGrant>; }

export interface Lock { yours: boolean; holder: string; }

export interface Device { id: number; name: string; paired_at: string; last_seen: string | null; revoked: boolean; }

export type Criterion =
  | { field: Identifier; test: "is"; value: Value; }
  | { field: Identifier; test: "is_not"; value: Value; }
  | { field: Identifier; test: "less_than"; value: Value; }
  | { field: Identifier; test: "at_most"; value: Value; }
  | { field: Identifier; test: "more_than"; value: Value; }
  | { field: Identifier; test: "at_least"; value: Value; }
  | { field: Identifier; test: "between"; value: { from: Value; to: Value; }; }
  | { field: Identifier; test: "contains"; value: string; }
  | { field: Identifier; test: "starts_with"; value: string; }
  | { field: Identifier; test: "ends_with"; value: string; }
  | { field: Identifier; test: "matches"; value: string; }
  | { field: Identifier; test: "empty"; }
  | { field: Identifier; test: "not_empty"; };

export interface Request { criteria: Array<Criterion>; omit: boolean; }

export interface Find { requests: Array<Request>; }

export interface Refusal { message: string; said: Said; }

export interface SavedFind { name: string; find: Find; created_at: string; refused?: Refusal; }

export interface Rect { x: number; y: number; w: number; h: number; }

export type LabelAt = "above" | "left" | "hidden";

export type TextStyle = "heading" | "subheading" | "normal";

export interface SortKey { field: Identifier; descending: boolean; }

export type Where = "first" | "previous" | "next" | "last" | "new";

export interface WebPageExport { report: string; path: string; }

/** One action step, tagged by its kind. */
export type Step =
  | { step: "show_form"; form: string | null; }
  | { step: "go_to_record"; which: Where; }
  | { step: "run_find"; name: string; }
  | { step: "show_all" }
  | { step: "sort_by"; field: Identifier; descending: boolean; }
  | { step: "preview_report"; name: string; }
  | { step: "set_field"; field: Identifier; formula: string; }
  | { step: "open_link"; formula: string; }
  | { step: "delete_record" }
  | { step: "export_records"; web_page: WebPageExport | null; }
  | { step: "only_if"; when: string; }
  | { step: "fill_field"; field: Identifier; formula: string; }
  | { step: "run_macro"; name: string; }
  | { step: "save_record" }
  | { step: "show_related"; relationship: string; }
  | { step: "print_report"; name: string; }
  | { step: "show_message"; formula: string; }
  | { step: "go_to_field"; field: Identifier; }
  | { step: "open_summary"; name: string; }
  | { step: "duplicate_record" }
  | { step: "run_macro_if"; when: string; then: string; otherwise: string | null; }
  | { step: "for_each_record"; name: string; };

export type Item =
  | { item: "field"; field: Identifier; at: Rect; label: string | null; label_at: LabelAt; style_name: string | null; }
  | { item: "text"; text: string; at: Rect; style: TextStyle; style_name: string | null; }
  | { item: "box"; at: Rect; }
  | { item: "related"; relationship: string; columns: Array<Identifier>; at: Rect; sort: SortKey | null; read_only: boolean; }
  | { item: "button"; label: string; at: Rect; steps: Array<Step>; };

export interface Form { name: string; width: number; items: Array<Item>; when_opened: string | null; when_new: string | null; }

export interface SavedForm { form: Form; created_at: string; updated_at: string; refused?: Refusal; }

export interface Macro { name: string; steps: Array<Step>; }

export interface SavedMacro { macro: Macro; created_at: string; updated_at: string; refused?: Refusal; }

export interface MacroUsage { forms: Array<string>; macros: Array<string>; }

export interface Side { table: Identifier; fields: Array<Identifier>; }

/** Whether one record can meet several at the other end. */
export type Many = "one" | "several";

export interface Related { name: string; from: Side; to: Side; from_table_name: string; to_table_name: string; from_field_names: Array<string>; to_field_names: Array<string>; to_many: Many; from_many: Many; }

export interface App { name: string; tables: Array<Identifier>; }

export type Paper = "a4" | "letter" | "legal";

export type Orientation = "portrait" | "landscape";

export interface Page { paper: Paper; orientation: Orientation; margin_mm: number; }

export interface Column { via: string | null; field: Identifier; heading: string | null; width: number; }

export type Summary = "count" | "sum" | "average" | "least" | "greatest";

export interface Total { field: Identifier; summary: Summary; label: string | null; }

export type FillOrder = "across" | "down";

export interface LabelSheet { columns: number; rows: number; label_w_mm: number; label_h_mm: number; margin_top_mm: number; margin_left_mm: number; gap_x_mm: number; gap_y_mm: number; order: FillOrder; }

export type ChartKind = "bar" | "line" | "pie";

export type Layout =
  | { layout: "list"; columns: Array<Column>; group_by: Identifier | null; totals: Array<Total>; }
  | { layout: "certificate"; form: Form; }
  | { layout: "labels"; text: string; sheet: LabelSheet; }
  | { layout: "letter"; text: string; }
  | { layout: "crosstab"; down: Identifier; across: Identifier; cell: Total; down_inner: Array<Identifier>; across_inner: Array<Identifier>; subtotals: boolean; }
  | { layout: "chart"; kind: ChartKind; label: Identifier; cell: Total; };

export type ReportRecords =
  | { records: "all" }
  | { records: "saved"; value: string }
  | { records: "only"; value: Find };

export interface SortBy { field: Identifier; descending: boolean; }

export type Asks = "is" | "contains" | "at_least" | "at_most" | "more_than" | "less_than";

export interface Parameter { ask: string; field: Identifier; test: Asks; }

export interface Report { name: string; table: Identifier; title: string | null; page: Page; layout: Layout; records: ReportRecords; sort: Array<SortBy>; parameters: Array<Parameter>; text_pt: number | null; web_template: string | null; web_saved_to?: string; }

export interface SavedReport { report: Report; folder: string | null; created_at: string; updated_at: string; refused?: Refusal; }

export type Align = "left" | "center" | "right";

export interface Style { name: string; size_pt: number; bold: boolean; italic: boolean; align: Align; color: string; }

export interface SavedStyle { style: Style; created_at: string; updated_at: string; refused?: Refusal; }

export interface QueryColumn { label: string; field_type: FieldType; summary: Summary | null; }

export interface QueryRun { columns: Array<QueryColumn>; rows: Array<Array<Value>>; truncated: boolean; }

export interface PinBoard { reports: Array<string>; queries: Array<string>; }

export interface Query { table: Identifier; group_by: Array<Identifier>; summaries: Array<Total>; find: Find | null; sort: Array<SortBy>; }

export interface SavedQuery { name: string; query: Query; created_at: string; updated_at: string; refused?: Refusal; }

export interface Figure { field: Identifier; summary: Summary; value: Value; }

export interface Group { key: Value; rows: Array<Array<Value>>; count: number; totals: Array<Figure>; ids: Array<number>; }

export interface CrosstabDown { key: Value; cells: Array<Value>; total: Value; }

export interface CrosstabLine { keys: Array<Value>; cells: Array<Value>; total: Value; }

export interface CrosstabLevels { down_fields: Array<FieldDef>; across_fields: Array<FieldDef>; across: Array<Array<Value>>; down: Array<CrosstabLine>; column_totals: Array<Value>; }

export interface CrosstabRun { across: Array<Value>; down: Array<CrosstabDown>; column_totals: Array<Value>; grand_total: Value; levels: CrosstabLevels | null; }

export interface ChartRun { labels: Array<Value>; figures: Array<Value>; total: Value; }

export interface RunReport { report: Report; columns: Array<Identifier>; column_fields: Array<FieldDef>; groups: Array<Group>; total_rows: number; listed_rows: number; totals: Array<Figure>; crosstab: CrosstabRun | null; chart: ChartRun | null; answers: Array<Value>; }

export type Notice =
  | { notice: "row_changed"; table: Identifier; id: number; }
  | { notice: "row_deleted"; table: Identifier; id: number; }
  | { notice: "schema_changed"; }
  | { notice: "record_busy"; table: Identifier; id: number; holder: string; }
  | { notice: "record_freed"; table: Identifier; id: number; }
  | { notice: "maintenance_on"; holder: string; }
  | { notice: "maintenance_off"; }
  | { notice: "people_changed"; }
  | { notice: "database_renamed"; display_name: string; };

export interface News { high: number; start_over: boolean; notices: Array<Notice>; }

export interface MaintenanceState { on: boolean; holder: string | null; blocking: Array<string>; }

export type HistoryKind = "added" | "changed" | "deleted" | "restored";

export interface HistoryEntry { table: Identifier; row_id: number; field: Identifier | null; field_name: string | null; at: string; by: string; by_user_id: number | null; old: Value; new: Value; kind: HistoryKind; }

export interface History { entries: Array<HistoryEntry>; more: boolean; recorded_since: string | null; nothing_before: string | null; }

export type SignInOutcome = "ok" | "wrong_password" | "unknown_login" | "suspended" | "device_revoked" | "throttled";

export interface SignIn { at: string; login: string; user_id: number | null; person: string | null; device_id: number | null; device_name: string | null; outcome: SignInOutcome; address: string | null; count?: number; }

export interface SignIns { entries: Array<SignIn>; more: boolean; }

export interface NewField { display_name: string; field_type: FieldType; required: boolean; unique: boolean; formula: string | null; default_value: FieldDefault | null; }

export interface Relationship { name: string; from: Side; to: Side; }

export interface RelatedTo { relationship: string; table: Identifier; id: number; }

export type RowEdit =
  | { edit: "insert"; values: Record<string, Value>; }
  | { edit: "update"; id: number; version: number; values: Record<string, Value>; }
  | { edit: "delete"; id: number; version: number; };

export type CommandKind =
  | "ping"
  | "describe_database"
  | "rename_database"
  | "list_tables"
  | "describe_table"
  | "create_table"
  | "add_field"
  | "drop_field"
  | "check_formula"
  | "add_unique_together"
  | "drop_unique_together"
  | "set_field_unique"
  | "clear_field_unique"
  | "set_field_required"
  | "set_field_rules"
  | "set_field_formatting"
  | "set_field_default"
  | "drop_table"
  | "rename_table"
  | "set_table_folder"
  | "list_apps"
  | "save_app"
  | "delete_app"
  | "reorder_apps"
  | "rename_field"
  | "field_usage"
  | "reorder_fields"
  | "check_field_type"
  | "change_field_type"
  | "export_csv"
  | "export_csv_text"
  | "query_rows"
  | "found_ids"
  | "read_records"
  | "locate_record"
  | "list_finds"
  | "save_find"
  | "delete_find"
  | "find_usage"
  | "list_forms"
  | "save_form"
  | "delete_form"
  | "list_macros"
  | "save_macro"
  | "delete_macro"
  | "macro_usage"
  | "list_reports"
  | "save_report"
  | "delete_report"
  | "run_report"
  | "run_query"
  | "list_pins"
  | "pin_report"
  | "unpin_report"
  | "list_queries"
  | "save_query"
  | "delete_query"
  | "query_usage"
  | "pin_query"
  | "unpin_query"
  | "list_styles"
  | "save_style"
  | "delete_style"
  | "list_relationships"
  | "save_relationship"
  | "delete_relationship"
  | "related_rows"
  | "ensure_sort_index"
  | "commit_edit"
  | "restore_deleted"
  | "fill_field"
  | "list_users"
  | "create_user"
  | "set_password"
  | "set_own_password"
  | "set_user_active"
  | "set_user_role"
  | "delete_user"
  | "list_roles"
  | "describe_role"
  | "grant"
  | "grant_app"
  | "lock_record"
  | "unlock_record"
  | "catch_up"
  | "enter_maintenance"
  | "leave_maintenance"
  | "list_devices"
  | "revoke_device"
  | "record_history"
  | "table_history"
  | "sign_ins"
  | "begin_changes"
  | "end_changes";

/** The arguments of each kind; `void` for the kinds that take none. */
export interface CommandArgs {
  ping: { token: string; };
  describe_database: void;
  rename_database: { display_name: string; };
  list_tables: void;
  describe_table: { table: Identifier; };
  create_table: { display_name: string; fields: Array<NewField>; };
  add_field: { table: Identifier; field: NewField; };
  drop_field: { table: Identifier; field: Identifier; };
  check_formula: { table: Identifier; formula: string; };
  add_unique_together: { table: Identifier; fields: Array<Identifier>; };
  drop_unique_together: { table: Identifier; fields: Array<Identifier>; };
  set_field_unique: { table: Identifier; field: Identifier; };
  clear_field_unique: { table: Identifier; field: Identifier; };
  set_field_required: { table: Identifier; field: Identifier; required: boolean; };
  set_field_rules: { table: Identifier; field: Identifier; rules: Array<Rule>; };
  set_field_formatting: { table: Identifier; field: Identifier; formatting: Array<Highlight>; };
  set_field_default: { table: Identifier; field: Identifier; default_value: FieldDefault | null; };
  drop_table: { table: Identifier; };
  rename_table: { table: Identifier; display_name: string; };
  set_table_folder: { table: Identifier; folder: string | null; };
  list_apps: void;
  save_app: { app: App; rename_from: string | null; };
  delete_app: { name: string; };
  reorder_apps: { names: Array<string>; };
  rename_field: { table: Identifier; field: Identifier; display_name: string; };
  field_usage: { table: Identifier; field: Identifier; };
  reorder_fields: { table: Identifier; fields: Array<Identifier>; };
  check_field_type: { table: Identifier; field: Identifier; field_type: FieldType; formula?: string; keep_values?: boolean; };
  change_field_type: { table: Identifier; field: Identifier; field_type: FieldType; formula?: string; keep_values?: boolean; };
  export_csv: { table: Identifier; find: Find | null; sort: Array<SortKey>; path: string; };
  export_csv_text: { table: Identifier; find: Find | null; sort: Array<SortKey>; };
  query_rows: { table: Identifier; find: Find | null; sort: Array<SortKey>; offset: number; limit: number; };
  found_ids: { table: Identifier; find: Find | null; sort: Array<SortKey>; };
  read_records: { table: Identifier; ids: Array<number>; };
  locate_record: { table: Identifier; id: number; find: Find | null; sort: Array<SortKey>; made: string | null; };
  list_finds: { table: Identifier; };
  save_find: { table: Identifier; name: string; find: Find; rename_from: string | null; };
  delete_find: { table: Identifier; name: string; };
  find_usage: { table: Identifier; name: string; };
  list_forms: { table: Identifier; };
  save_form: { table: Identifier; form: Form; rename_from: string | null; };
  delete_form: { table: Identifier; name: string; };
  list_macros: { table: Identifier; };
  save_macro: { table: Identifier; macro: Macro; rename_from: string | null; };
  delete_macro: { table: Identifier; name: string; };
  macro_usage: { table: Identifier; name: string; };
  list_reports: void;
  save_report: { report: Report; folder: string | null; rename_from: string | null; };
  delete_report: { name: string; };
  run_report: { report: Report; answers: Array<Value>; };
  run_query: { query: Query; };
  list_pins: void;
  pin_report: { name: string; };
  unpin_report: { name: string; };
  list_queries: void;
  save_query: { name: string; query: Query; rename_from: string | null; };
  delete_query: { name: string; };
  query_usage: { name: string; };
  pin_query: { name: string; };
  unpin_query: { name: string; };
  list_styles: void;
  save_style: { style: Style; rename_from: string | null; };
  delete_style: { name: string; };
  list_relationships: void;
  save_relationship: { relationship: Relationship; };
  delete_relationship: { name: string; take_dependants: boolean; };
  related_rows: { relationship: string; table: Identifier; id: number; sort: Array<SortKey>; offset: number; limit: number; };
  ensure_sort_index: { table: Identifier; field: Identifier; };
  commit_edit: { table: Identifier; related_to?: RelatedTo; edits: Array<RowEdit>; };
  restore_deleted: { table: Identifier; ids: Array<number>; };
  fill_field: { table: Identifier; find: Find | null; field: Identifier; formula: string; expect: number; };
  list_users: void;
  create_user: { login: string; display_name: string; password: string; role: string; };
  set_password: { user_id: number; password: string; };
  set_own_password: { current: string; password: string; };
  set_user_active: { user_id: number; active: boolean; };
  set_user_role: { user_id: number; role: string; };
  delete_user: { user_id: number; };
  list_roles: void;
  describe_role: { role: string; };
  grant: { role: string; table: Identifier; permissions: TablePermissions; filter: string | null; field_access: Record<string, FieldAccess>; };
  grant_app: { role: string; app: string; permissions: TablePermissions; };
  lock_record: { table: Identifier; id: number; };
  unlock_record: { table: Identifier; id: number; };
  catch_up: { seen: number; };
  enter_maintenance: { force: boolean; };
  leave_maintenance: void;
  list_devices: void;
  revoke_device: { device_id: number; };
  record_history: { table: Identifier; id: number; };
  table_history: { table: Identifier; since: string | null; page: number; };
  sign_ins: { since: string | null; page: number; };
  begin_changes: void;
  end_changes: { keep: boolean; };
}

/** The response kind that answers each command kind. */
export interface CommandAnswers {
  ping: "pong";
  describe_database: "database";
  rename_database: "done";
  list_tables: "tables";
  describe_table: "table";
  create_table: "table";
  add_field: "table";
  drop_field: "table";
  check_formula: "formula";
  add_unique_together: "table";
  drop_unique_together: "table";
  set_field_unique: "table";
  clear_field_unique: "table";
  set_field_required: "table";
  set_field_rules: "table";
  set_field_formatting: "table";
  set_field_default: "table";
  drop_table: "done";
  rename_table: "table";
  set_table_folder: "table";
  list_apps: "apps";
  save_app: "apps";
  delete_app: "apps";
  reorder_apps: "apps";
  rename_field: "table";
  field_usage: "usage";
  reorder_fields: "table";
  check_field_type: "conversion";
  change_field_type: "conversion";
  export_csv: "exported";
  export_csv_text: "csv_text";
  query_rows: "rows";
  found_ids: "ids";
  read_records: "records";
  locate_record: "located";
  list_finds: "finds";
  save_find: "done";
  delete_find: "done";
  find_usage: "find_usage";
  list_forms: "forms";
  save_form: "form";
  delete_form: "done";
  list_macros: "macros";
  save_macro: "macro";
  delete_macro: "done";
  macro_usage: "macro_usage";
  list_reports: "reports";
  save_report: "report";
  delete_report: "done";
  run_report: "ran";
  run_query: "tabulated";
  list_pins: "pins";
  pin_report: "pins";
  unpin_report: "pins";
  list_queries: "queries";
  save_query: "done";
  delete_query: "done";
  query_usage: "query_usage";
  pin_query: "pins";
  unpin_query: "pins";
  list_styles: "styles";
  save_style: "style";
  delete_style: "done";
  list_relationships: "relationships";
  save_relationship: "relationship";
  delete_relationship: "done";
  related_rows: "rows";
  ensure_sort_index: "done";
  commit_edit: "committed";
  restore_deleted: "committed";
  fill_field: "filled";
  list_users: "users";
  create_user: "user_id";
  set_password: "done";
  set_own_password: "done";
  set_user_active: "done";
  set_user_role: "done";
  delete_user: "done";
  list_roles: "roles";
  describe_role: "role";
  grant: "done";
  grant_app: "done";
  lock_record: "lock";
  unlock_record: "done";
  catch_up: "news";
  enter_maintenance: "maintenance";
  leave_maintenance: "maintenance";
  list_devices: "devices";
  revoke_device: "done";
  record_history: "history";
  table_history: "history";
  sign_ins: "sign_ins";
  begin_changes: "done";
  end_changes: "done";
}

/** One request as the pages send it: "args" only for kinds that take arguments. */
export type Command = {
  [K in CommandKind]: CommandArgs[K] extends void ? { command: K } : { command: K; args: CommandArgs[K] };
}[CommandKind];

export type ResponseKind =
  | "pong"
  | "database"
  | "tables"
  | "table"
  | "rows"
  | "ids"
  | "records"
  | "located"
  | "committed"
  | "filled"
  | "usage"
  | "find_usage"
  | "query_usage"
  | "conversion"
  | "formula"
  | "users"
  | "roles"
  | "role"
  | "user_id"
  | "lock"
  | "devices"
  | "finds"
  | "forms"
  | "form"
  | "macros"
  | "macro"
  | "macro_usage"
  | "relationships"
  | "relationship"
  | "apps"
  | "reports"
  | "styles"
  | "tabulated"
  | "pins"
  | "queries"
  | "style"
  | "report"
  | "ran"
  | "exported"
  | "csv_text"
  | "news"
  | "maintenance"
  | "history"
  | "sign_ins"
  | "done";

/** The payload of each kind; `void` for done. */
export interface ResponseData {
  pong: { token: string; };
  database: DatabaseInfo;
  tables: Array<TableSummary>;
  table: TableDef;
  rows: RowPage;
  ids: Array<number>;
  records: { columns: Array<Identifier>; rows: Array<Row>; };
  located: { position: number | null; };
  committed: CommitOutcome;
  filled: { changed: number; };
  usage: FieldUsage;
  find_usage: FindUsage;
  query_usage: QueryUsage;
  conversion: TypeChange;
  formula: FormulaMeaning;
  users: Array<User>;
  roles: Array<Role>;
  role: RoleDef;
  user_id: number;
  lock: Lock;
  devices: Array<Device>;
  finds: Array<SavedFind>;
  forms: Array<SavedForm>;
  form: Form;
  macros: Array<SavedMacro>;
  macro: Macro;
  macro_usage: MacroUsage;
  relationships: Array<Related>;
  relationship: Related;
  apps: Array<App>;
  reports: Array<SavedReport>;
  styles: Array<SavedStyle>;
  tabulated: QueryRun;
  pins: PinBoard;
  queries: Array<SavedQuery>;
  style: Style;
  report: Report;
  ran: RunReport;
  exported: { records: number; };
  csv_text: { text: string; records: number; };
  news: News;
  maintenance: MaintenanceState;
  history: History;
  sign_ins: SignIns;
  done: void;
}

/** One answer as the pages receive it: "data" for every kind but done. */
export type Response = {
  [K in ResponseKind]: ResponseData[K] extends void ? { response: K } : { response: K; data: ResponseData[K] };
}[ResponseKind];

/** The answer a command of kind K receives. */
export type AnswerTo<K extends CommandKind> = Extract<Response, { response: CommandAnswers[K] }>;

export type CommandError =
  | { error: "not_found"; data: { what: string; said: Said | null; } }
  | { error: "conflict"; data: { what: string; said: Said | null; at?: number; } }
  | { error: "stale"; data: { table: string; rows: Array<number>; } }
  | { error: "invalid"; data: { message: string; said: Said | null; at?: number; } }
  | { error: "denied"; data: { action: string; said: Said | null; } }
  | { error: "internal"; data: { message: string; } };
