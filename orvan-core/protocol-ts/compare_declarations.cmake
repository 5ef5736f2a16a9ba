# Compares freshly written declarations with the pages' committed copy.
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
    "${COMMITTED} differs from what the program's own tables and descriptions give.\n"
    "Regenerate every such file with:\n"
    "  cmake --build ${BUILD_DIR} --target orvan-shell-ts && "
    "${BUILD_DIR}/orvan-shell/orvan-shell-ts pages/src")
endif()
