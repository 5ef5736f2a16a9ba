# Unity builds (scripts/test turns them on): these test sources keep a translation unit
# of their own, since each has a file-local helper named as in another test file.
set_source_files_properties(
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
