# Unity builds (scripts/test turns them on): these sources keep a translation unit of
# their own, since each has a file-local helper named as in another file or a
# using-directive that would reach the files after it.
set_source_files_properties(
  src/designs/apps.cpp
  src/designs/forms.cpp
  src/designs/macros.cpp
  src/designs/saved_forms.cpp
  src/designs/saved_macros.cpp
  src/designs/saved_styles.cpp
  src/designs/step_checks.cpp
  src/designs/step_names.cpp
  src/designs/steps.cpp
  src/designs/stored.cpp
  src/designs/styles.cpp
  src/protocol/unsent.cpp
  src/protocol/unsent_shape.cpp
  src/engine/arms_people.cpp
  src/engine/changes.cpp
  src/engine/applied.cpp
  src/engine/engine.cpp
  src/finds/design_walk.cpp
  src/finds/find.cpp
  src/finds/find_sql.cpp
  src/finds/saved_queries.cpp
  src/formula/call.cpp
  src/formula/letters.cpp
  src/protocol/command.cpp
  src/protocol/response.cpp
  src/records/commit.cpp
  src/records/edits.cpp
  src/records/fill.cpp
  src/records/locate.cpp
  src/records/reading.cpp
  src/records/refused.cpp
  src/records/related.cpp
  src/reports/crosstab_run.cpp
  src/reports/report_check.cpp
  src/reports/run_report.cpp
  src/reports/saved_reports.cpp
  src/schema/field_def.cpp
  src/schema/field_default.cpp
  src/field_type.cpp
  src/schema/rule.cpp
  src/schema_changes/constraints.cpp
  src/schema_changes/drop_field.cpp
  src/schema_changes/fields.cpp
  src/schema_changes/retype.cpp
  src/schema_ops/field_usage.cpp
  src/schema_ops/mending.cpp
  src/storage/clock.cpp
  src/storage/migration.cpp
  src/users/accounts.cpp
  src/users/devices.cpp
  src/users/logs.cpp
  src/users/roles.cpp
  src/users/sight.cpp
  tests/engine_report_run_test.cpp
  tests/formula_operator_test.cpp
  tests/formula_function_test.cpp
  tests/protocol_design_args_test.cpp
  tests/records_related_test.cpp
  tests/report_fields_test.cpp
  tests/schema_several_test.cpp
  tests/schema_table_def_test.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The commands' and responses' JSON reading and writing: each instantiates every kind's
# record code, the largest units of the core, and alone they compile side by side.
set_source_files_properties(
  src/protocol/command_read.cpp
  src/protocol/command_write.cpp
  src/protocol/response_read.cpp
  src/protocol/response_write.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Test files whose helpers share names and namespaces throughout: one unit each.
foreach(target orvan_designs_tests orvan_users_tests)
  if(TARGET ${target})
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
endforeach()
