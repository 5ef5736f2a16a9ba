# Compares the freshly written protocol declarations with the pages' copy.
#   cmake -DGENERATED=… -DCOMMITTED=… -DBUILD_DIR=… -P compare_declarations.cmake
foreach(path IN ITEMS "${GENERATED}" "${COMMITTED}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing")
  endif()
endforeach()
file(READ "${GENERATED}" generated)
file(READ "${COMMITTED}" committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR
    "pages/src/generated/protocol.d.ts differs from the declarations the command table gives.\n"
    "Regenerate it with:\n"
    "  cmake --build ${BUILD_DIR} --target orvan_protocol_ts && "
    "cp ${GENERATED} ${COMMITTED}")
endif()
