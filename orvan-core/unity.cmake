# The commands' and responses' JSON reading and writing: each instantiates every kind's
# record code, the largest units of the core, and alone they compile side by side.
set_source_files_properties(
  src/protocol/command_read.cpp
  src/protocol/command_write.cpp
  src/protocol/response_read.cpp
  src/protocol/response_write.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
