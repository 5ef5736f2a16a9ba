#!/bin/sh
# Runs the text style and form commands through orvan-exec on a new database and checks the
# answers that matter by line, then the design tables themselves with the sqlite3 tool: a
# style is stored trimmed and in lower case; a worn style is not deleted and its wearers are
# named; renaming it rewrites the form's items and the field's highlight; renaming a form
# rewrites the button that shows it; a form is deleted by its exact name only; and Cal, whose
# role only reads items, may list styles and forms but change neither.
. "$(dirname "$0")/run_lib.sh"
db() { sqlite3 "$dir/run.crv" "$1"; }

loud='{"name":"Loud","size_pt":14,"bold":true,"italic":false,"align":"left","color":"#b91c1c"}'
expect 2 "{\"Ok\":{\"response\":\"style\",\"data\":$loud}}"
expect 4 '"key":"design.styleTaken"'
expect 5 '"key":"style.size"'
expect 6 '"response":"table"'
expect 7 '"data":{"name":"Entry","width":400,"items":[{"item":"text","text":"Stock","at":{"x":1,"y":1,"w":20,"h":3},"style":"heading","style_name":"Loud"}'
expect 8 '"key":"style.noSuchOnField","params":{"field":"Qty","form":"Bad","name":"Nope"}'
expect 9 '"data":[{"form":{"name":"Entry","width":400,'
expect 10 "the style 'Loud' is used by 'Entry', 'Name' on 'Entry', a highlight on 'Items · Qty' — restyle those first"
expect 10 '"key":"style.inUse"'
expect 10 '"wearers.2Key":"style.fieldWearer"'
expect 11 '"items":[{"item":"text","text":"Stock","at":{"x":1,"y":1,"w":20,"h":3},"style":"heading","style_name":"Loud"}'
expect 11 '"steps":[{"step":"show_form","form":"Front"}]'
expect 12 '"data":{"name":"Shout","size_pt":14'
expect 13 '"data":[{"style":{"name":"Quiet","size_pt":9,'
expect 13 '{"style":{"name":"Shout",'
lacks 13 '"Loud"'
expect 14 '"key":"design.formTaken"'
expect 15 '{"Ok":{"response":"done"}}'
# Cal.
expect 18 '"response":"styles"'
expect 19 '"key":"denied.styles"'
expect 20 '"key":"denied.styles"'
expect 21 '"data":[{"form":{"name":"Front"'
expect 22 '"key":"denied.change"'
expect 23 '"key":"denied.change"'
# The host again: Quiet goes; Shout is still worn by the form and the highlight.
expect 24 '{"Ok":{"response":"done"}}'
expect 25 "the style 'Shout' is used by 'Front', 'Name' on 'Front', a highlight on 'Items · Qty' — restyle those first"
expect 26 '"data":[{"form":{"name":"Front"'

# The design tables, as the sqlite3 tool reads them.
[ "$(db "SELECT group_concat(name || '=' || definition, '|') FROM _sys_styles")" = 'Shout={"name":"Shout","size_pt":14,"bold":true,"italic":false,"align":"left","color":"#b91c1c"}' ] || {
  echo "the styles are not as left: $(db "SELECT group_concat(name) FROM _sys_styles")"; fail=1; }
[ "$(db "SELECT formatting FROM _sys_field_meta WHERE field_ident = 'qty'")" = '[{"when":"Qty > 5","style":"Shout"}]' ] || {
  echo "the highlight was not renamed: $(db "SELECT formatting FROM _sys_field_meta WHERE field_ident = 'qty'")"; fail=1; }
[ "$(db "SELECT group_concat(name) FROM _sys_forms")" = Front ] || {
  echo "the forms are not as left: $(db "SELECT group_concat(name) FROM _sys_forms")"; fail=1; }
[ "$(db "SELECT (length(definition) - length(replace(definition, '\"style_name\":\"Shout\"', ''))) / length('\"style_name\":\"Shout\"') FROM _sys_forms")" = 2 ] || {
  echo "the form's items do not wear Shout: $(db "SELECT definition FROM _sys_forms")"; fail=1; }
[ "$(db "SELECT instr(definition, 'Loud') + instr(definition, 'Entry') FROM _sys_forms")" = 0 ] || {
  echo "the form still names Loud or Entry: $(db "SELECT definition FROM _sys_forms")"; fail=1; }
[ "$(db "SELECT json_extract(definition, '$.items[2].steps[0].form') FROM _sys_forms")" = Front ] || {
  echo "the button does not show Front"; fail=1; }
exit $fail
