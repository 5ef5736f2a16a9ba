#!/usr/bin/env bash
# Printing from the real program under a private session bus and a virtual screen, three
# times in one session: the page makes a table of three people with a letter to each and
# a chart of them, and a table of twenty addresses with a sheet of 21 labels for them. It
# prints the letters with the Print button, the chart with Ctrl+P and the labels with the
# button again, each from the reports screen. The program prints through WebKit's print
# operation to PDF files (GTK's print-to-file printer, no dialog); the page goes on running
# while it prints, hears when each print is over and still answers afterwards, and the
# window still closes cleanly at the end. The letters print one A4 page each, with its own
# greeting inside the report's margin; the chart prints on one page and the twenty labels
# on one sheet, without a blank page after it.
#
# Usage: print.sh <orvanta built with tests>
set -uo pipefail
if [ "${1:-}" != "--inside" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1400x900x24" "$0" --inside "$@"
fi
program=$2
work=$(mktemp -d)
# PRINT_KEEP names a folder the printed PDF files are copied to, to look at.
trap '[ -z "${PRINT_KEEP:-}" ] || { mkdir -p "$PRINT_KEEP" && cp "$work"/printed/*.pdf "$PRINT_KEEP" 2>/dev/null; }; rm -rf "$work"' EXIT
grep -qa ORVAN_SELF_TEST_SECONDS "$program" || { echo "print: no self-test hook in this build"; exit 1; }

. "$(dirname "$0")/private_home.sh"
mkdir -p "$work/printed"
# The prints are numbered in their order: 1.pdf the letters, 2.pdf the chart, 3.pdf the labels.
export ORVAN_PRINT_TO_FOLDER="$work/printed"
export ORVAN_SELF_TEST_SECONDS=180
# Answers "wait" until the three prints are over; "ok" once the page heard each print end
# while its own timer kept ticking, and answered a call after each.
export ORVAN_SELF_TEST="(() => {
  if (window.orvanPrint !== undefined) return window.orvanPrint.state;
  const db = document.querySelector('[data-test=sidebar-database] .truncate');
  if (!db || db.textContent.trim() !== 'My Database') return 'wait';
  const run = window.orvanPrint = { state: 'wait', ticks: 0, over: 0 };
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
  const field = (display_name) => ({ display_name, field_type: { kind: 'text' }, required: false, unique: false, formula: null, default_value: null });
  const fill = async (display_name, names) => {
    const table = await exec('create_table', { display_name, fields: [field('Name')] });
    const name = table.fields[0].ident;
    await exec('commit_edit', { table: table.ident, edits: names.map((who) => ({ edit: 'insert', values: { [name]: { type: 'text', value: who } } })) });
    return { table: table.ident, name };
  };
  const report = (name, table, page, layout) =>
    exec('save_report', { folder: null, rename_from: null, report: { name, table, title: null, page, layout, records: { records: 'all' }, sort: [], parameters: [], text_pt: null, web_template: null } });
  const open = async (name) => {
    (await until(() => [...document.querySelectorAll('[data-test=reports-open]')].find((e) => e.textContent.trim() === name))).click();
  };
  const button = () => until(() => document.querySelector('[data-test=report-print]:not([disabled])'));
  // One print: it starts as asked, the page keeps ticking until it hears the print end, and
  // then the page still answers: its call is answered and the screen still reacts.
  const print = async (start) => {
    const before = run.over;
    run.ticks = 0;
    await start();
    await until(() => run.over > before);
    if (run.ticks === 0) throw new Error('the page stood still while printing print ' + run.over);
    const saved = await exec('list_reports');
    if (!JSON.stringify(saved).includes('Labels')) throw new Error('no answer after print ' + run.over);
    (await until(() => document.querySelector('[data-test=report-close]'))).click();
    await until(() => document.querySelector('[data-test=reports-list]'));
  };
  (async () => {
    const people = await fill('People', ['Person One', 'Person Two', 'Person Three']);
    const addresses = await fill('Addresses', Array.from({ length: 20 }, (_, i) => 'Address ' + String(i + 1).padStart(2, '0')));
    await report('Letters', people.table, { paper: 'a4', orientation: 'portrait', margin_mm: 25 }, { layout: 'letter', text: 'Dear {' + people.name + '},' });
    await report('Chart', people.table, { paper: 'a4', orientation: 'portrait', margin_mm: 20 },
      { layout: 'chart', kind: 'bar', label: people.name, cell: { field: people.name, summary: 'count', label: null } });
    await report('Labels', addresses.table, { paper: 'a4', orientation: 'portrait', margin_mm: 0 }, { layout: 'labels', text: '{' + addresses.name + '}',
      sheet: { columns: 3, rows: 7, label_w_mm: 63.5, label_h_mm: 38.1, margin_top_mm: 15.1, margin_left_mm: 7.2, gap_x_mm: 2.5, gap_y_mm: 0, order: 'across' } });
    (await until(() => document.querySelector('[data-table=\"' + people.table + '\"]'))).click();
    (await until(() => [...document.querySelectorAll('[data-test=sidebar-reports] a, [data-test=sidebar-reports] button')].find((e) => e.textContent.includes('Design reports')))).click();
    setInterval(() => { run.ticks += 1; }, 50);
    window.addEventListener('afterprint', () => { run.over += 1; });
    await print(async () => {
      await open('Letters');
      await until(() => document.querySelectorAll('[data-test=report-page]').length === 3);
      (await button()).click();
    });
    await print(async () => {
      await open('Chart');
      await until(() => document.querySelectorAll('[data-test=chart-bar]').length === 3);
      await button();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'p', ctrlKey: true, bubbles: true, cancelable: true }));
    });
    await print(async () => {
      await open('Labels');
      await until(() => document.querySelectorAll('[data-test=report-page] [data-label-cell]').length === 20);
      (await button()).click();
    });
    run.state = 'ok';
  })().catch((e) => { run.state = 'failed: ' + e.message; });
  return 'wait';
})()"

"$program" "$work/db" >"$work/run.log" 2>&1 &
pid=$!
ready=""
for _ in $(seq 1 950); do
  kill -0 "$pid" 2>/dev/null || break
  ready=$(grep -m1 "self-test: ready" "$work/run.log") && break
  # A page whose web process ended answers no more.
  grep -q "the page of window main stopped" "$work/run.log" && break
  sleep 0.2
done
echo "print: ${ready:-no answer}"
if [ "$ready" != "Orvanta self-test: ready ok" ]; then cat "$work/run.log"; kill "$pid" 2>/dev/null; exit 1; fi

# The window still answers its close request once the prints are over.
kill -USR1 "$pid"
status=0
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
if kill -0 "$pid" 2>/dev/null; then echo "print: the window no longer closes"; kill -9 "$pid"; exit 1; fi
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { echo "print: the program ended with $status"; cat "$work/run.log"; exit 1; }
# A reference dropped twice shows as GLib's complaint, even where nothing crashed yet.
if grep -E "CRITICAL|assertion .* failed" "$work/run.log"; then echo "print: GLib complained while printing"; exit 1; fi

# Pages and paper of one printed file: "<pages> <width> <height>" in points.
pages_of() {
  local info
  [ -s "$1" ] || { echo "print: $(basename "$1") was not written" >&2; return 1; }
  info=$(pdfinfo "$1") || { echo "print: $(basename "$1") does not read" >&2; return 1; }
  sed -n 's/^Pages: *//p' <<<"$info" | tr '\n' ' '
  sed -n 's/^Page size: *\([0-9.]*\) x \([0-9.]*\).*/\1 \2/p' <<<"$info"
}
a4_portrait() { awk -v w="$1" -v h="$2" 'BEGIN { exit !(w > 594 && w < 596 && h > 841 && h < 843) }'; }

letters="$work/printed/1.pdf" chart="$work/printed/2.pdf" labels="$work/printed/3.pdf"
[ ! -e "$work/printed/4.pdf" ] || { echo "print: more prints than were asked for"; exit 1; }

read -r pages width height < <(pages_of "$letters") || exit 1
echo "print: the letters on $pages pages of $width x $height pt"
[ "$pages" = 3 ] || { echo "print: $pages pages, not one per letter"; exit 1; }
a4_portrait "$width" "$height" || { echo "print: the letters' paper is not A4 portrait"; exit 1; }
for n in One Two Three; do
  page=$(case $n in One) echo 1 ;; Two) echo 2 ;; Three) echo 3 ;; esac)
  pdftotext -f "$page" -l "$page" "$letters" - | grep -q "Dear Person $n," ||
    { echo "print: page $page lacks its greeting"; pdftotext "$letters" -; exit 1; }
done
# The letter stands inside the report's 25 mm margin, once, not twice.
left=$(pdftotext -f 1 -l 1 -bbox "$letters" - | grep -m1 '>Dear<' | sed -n 's/.*xMin="\([0-9.]*\)".*/\1/p')
echo "print: the greeting starts ${left:-nowhere} pt from the paper's left edge"
awk -v x="${left:-0}" 'BEGIN { mm = x * 25.4 / 72; exit !(mm > 23 && mm < 28) }' ||
  { echo "print: the greeting is not at the 25 mm margin"; exit 1; }

read -r pages width height < <(pages_of "$chart") || exit 1
echo "print: the chart on $pages pages of $width x $height pt"
[ "$pages" = 1 ] || { echo "print: the chart took $pages pages, not one"; exit 1; }
for n in One Two Three; do
  pdftotext "$chart" - | grep -q "Person $n" || { echo "print: the chart lacks Person $n"; pdftotext "$chart" -; exit 1; }
done

read -r pages width height < <(pages_of "$labels") || exit 1
echo "print: the labels on $pages pages of $width x $height pt"
[ "$pages" = 1 ] || { echo "print: twenty labels on a sheet of 21 took $pages pages, not one"; exit 1; }
a4_portrait "$width" "$height" || { echo "print: the labels' paper is not A4 portrait"; exit 1; }
text=$(pdftotext "$labels" -)
for n in $(seq -w 1 20); do
  grep -q "Address $n" <<<"$text" || { echo "print: the sheet lacks Address $n"; echo "$text"; exit 1; }
done

# Nothing of the screen around the reports is printed.
for printed in "$letters" "$chart" "$labels"; do
  if pdftotext "$printed" - | grep -q "Design reports"; then echo "print: the screen was printed too ($(basename "$printed"))"; exit 1; fi
done
echo "print: printed three times to PDF files without holding the window"
