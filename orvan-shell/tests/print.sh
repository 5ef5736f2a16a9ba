#!/usr/bin/env bash
# Printing from the real program under a private session bus and a virtual screen: the page
# makes a table of three people and a letter to each, opens the letter on the reports
# screen and presses Print. The program prints through WebKit's print operation to a PDF
# file (GTK's print-to-file printer, no dialog), the page goes on running while it prints
# and hears when the print is over, and the window still closes cleanly afterwards. The
# PDF has one A4 page per letter, each with its own greeting inside the report's margin.
#
# Usage: print.sh <orvanta built with tests>
set -uo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" "$0" --inside "$@"
fi
program=$2
work=$(mktemp -d)
# PRINT_KEEP names a file the printed PDF is copied to, to look at.
trap '[ -z "${PRINT_KEEP:-}" ] || cp "$work/printed.pdf" "$PRINT_KEEP" 2>/dev/null; rm -rf "$work"' EXIT
grep -qa ORVAN_SELF_TEST_SECONDS "$program" || { echo "print: no self-test hook in this build"; exit 1; }

export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1
export ORVAN_UPDATE_MANIFEST="https://127.0.0.1:9/latest.json"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/db" && chmod 700 "$XDG_RUNTIME_DIR"
unset ORVAN_DATABASE
export ORVAN_PRINT_TO_FILE="$work/printed.pdf"
export ORVAN_SELF_TEST_SECONDS=120
# Answers "wait" until the print is over; "ok" once the page heard the print end while its
# own timer kept ticking.
export ORVAN_SELF_TEST="(() => {
  if (window.orvanPrint !== undefined) return window.orvanPrint.state;
  const db = document.querySelector('[data-test=sidebar-database] .truncate');
  if (!db || db.textContent.trim() !== 'My Database') return 'wait';
  const run = window.orvanPrint = { state: 'wait', ticks: 0 };
  const until = (found) => new Promise((done, fail) => {
    let tries = 0;
    const look = () => { const got = found(); if (got) done(got); else if (++tries > 300) fail(new Error('not found: ' + found)); else setTimeout(look, 100); };
    look();
  });
  const exec = async (command, args) => {
    const answer = await fetch('ipc/execute', { method: 'POST', body: JSON.stringify({ command: { command, args } }) });
    const envelope = JSON.parse(await answer.text());
    if (envelope.err !== undefined) throw new Error(command + ': ' + JSON.stringify(envelope.err));
    return envelope.ok.data;
  };
  (async () => {
    const field = { display_name: 'Name', field_type: { kind: 'text' }, required: false, unique: false, formula: null, default_value: null };
    const table = await exec('create_table', { display_name: 'People', fields: [field] });
    const name = table.fields[0].ident;
    await exec('commit_edit', { table: table.ident, edits: ['Person One', 'Person Two', 'Person Three'].map((who) => ({ edit: 'insert', values: { [name]: { type: 'text', value: who } } })) });
    await exec('save_report', { folder: null, rename_from: null, report: {
      name: 'Letters', table: table.ident, title: null, page: { paper: 'a4', orientation: 'portrait', margin_mm: 25 },
      layout: { layout: 'letter', text: 'Dear {' + name + '},' }, records: { records: 'all' }, sort: [], parameters: [], text_pt: null, web_template: null } });
    (await until(() => document.querySelector('[data-table=\"' + table.ident + '\"]'))).click();
    (await until(() => [...document.querySelectorAll('[data-test=sidebar-reports] a, [data-test=sidebar-reports] button')].find((e) => e.textContent.includes('Design reports')))).click();
    (await until(() => document.querySelector('[data-test=reports-open]'))).click();
    await until(() => document.querySelectorAll('[data-test=report-page]').length === 3);
    setInterval(() => { run.ticks += 1; }, 50);
    window.addEventListener('afterprint', () => { run.state = run.ticks > 0 ? 'ok' : 'the page stood still while printing'; });
    (await until(() => document.querySelector('[data-test=report-print]:not([disabled])'))).click();
  })().catch((e) => { run.state = 'failed: ' + e.message; });
  return 'wait';
})()"

"$program" "$work/db" >"$work/run.log" 2>&1 &
pid=$!
ready=""
for _ in $(seq 1 650); do
  kill -0 "$pid" 2>/dev/null || break
  ready=$(grep -m1 "self-test: ready" "$work/run.log") && break
  sleep 0.2
done
echo "print: ${ready:-no answer}"
if [ "$ready" != "Orvanta self-test: ready ok" ]; then cat "$work/run.log"; kill "$pid" 2>/dev/null; exit 1; fi

# The window still answers its close request once the print is over.
kill -USR1 "$pid"
status=0
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$pid" 2>/dev/null; then echo "print: the window no longer closes"; kill -9 "$pid"; exit 1; fi
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "print: the program ended with $status"; cat "$work/run.log"; exit 1; }

[ -s "$work/printed.pdf" ] || { echo "print: no PDF was written"; cat "$work/run.log"; exit 1; }
info=$(pdfinfo "$work/printed.pdf") || { echo "print: the PDF does not read"; exit 1; }
pages=$(sed -n 's/^Pages: *//p' <<<"$info")
size=$(sed -n 's/^Page size: *//p' <<<"$info")
echo "print: $pages pages of $size"
[ "$pages" = 3 ] || { echo "print: $pages pages, not one per letter"; exit 1; }
case "$size" in 595* | 594*) ;; *) echo "print: the paper is not A4 portrait"; exit 1 ;; esac
for n in One Two Three; do
  page=$(case $n in One) echo 1 ;; Two) echo 2 ;; Three) echo 3 ;; esac)
  pdftotext -f "$page" -l "$page" "$work/printed.pdf" - | grep -q "Dear Person $n," ||
    { echo "print: page $page lacks its greeting"; pdftotext "$work/printed.pdf" -; exit 1; }
done
# The letter stands inside the report's 25 mm margin, once, not twice.
left=$(pdftotext -f 1 -l 1 -bbox "$work/printed.pdf" - | grep -m1 '>Dear<' | sed -n 's/.*xMin="\([0-9.]*\)".*/\1/p')
echo "print: the greeting starts ${left:-nowhere} pt from the paper's left edge"
awk -v x="${left:-0}" 'BEGIN { mm = x * 25.4 / 72; exit !(mm > 23 && mm < 28) }' ||
  { echo "print: the greeting is not at the 25 mm margin"; exit 1; }
# Nothing of the screen around the letters is printed.
if pdftotext "$work/printed.pdf" - | grep -q "Design reports"; then echo "print: the screen was printed too"; exit 1; fi
echo "print: printed to a PDF file without holding the window"
