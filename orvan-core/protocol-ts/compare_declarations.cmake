# Compares freshly written declarations with the pages' committed copy.
#   cmake -DGENERATED=… -DCOMMITTED=… -DBUILD_DIR=… [-DTARGET=…] -P compare_declarations.cmake
# TARGET is the build target that writes GENERATED (the protocol's by default).
if(NOT DEFINED TARGET)
  set(TARGET orvan_protocol_ts)
endif()
foreach(path IN ITEMS "${GENERATED}" "${COMMITTED}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing")
  endif()
endforeach()
file(READ "${GENERATED}" generated)
file(READ "${COMMITTED}" committed)
if(NOT generated STREQUAL committed)
  message(FATAL_ERROR
    "${COMMITTED} differs from what the table it comes from gives.\n"
    "Regenerate it with:\n"
    "  cmake --build ${BUILD_DIR} --target ${TARGET} && "
    "cp ${GENERATED} ${COMMITTED}")
endif()
