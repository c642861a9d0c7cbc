# Run by the layer tests (corvane_layer_test in CorvaneLayers.cmake): compiles a source that
# includes ALLOWED and one that includes FORBIDDEN with the include roots INCLUDES ("|"
# between them). The first must compile; the second must fail because FORBIDDEN is not found.
string(REPLACE "|" ";" roots "${INCLUDES}")
set(flags -std=c++20 -fsyntax-only)
foreach(root IN LISTS roots)
  list(APPEND flags -I${root})
endforeach()
if(NOT EXISTS ${SOURCE}/${FORBIDDEN})
  message(FATAL_ERROR "${FORBIDDEN} is not in the source tree: name a header that is")
endif()
file(MAKE_DIRECTORY ${WORK})

file(WRITE ${WORK}/allowed.cpp "#include \"${ALLOWED}\"\n")
execute_process(COMMAND ${COMPILER} ${flags} ${WORK}/allowed.cpp
  RESULT_VARIABLE allowed_result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT allowed_result EQUAL 0)
  message(FATAL_ERROR "${ALLOWED} does not compile with these include roots:\n${roots}\n${out}")
endif()

file(WRITE ${WORK}/forbidden.cpp "#include \"${FORBIDDEN}\"\n")
execute_process(COMMAND ${COMPILER} ${flags} ${WORK}/forbidden.cpp
  RESULT_VARIABLE forbidden_result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(forbidden_result EQUAL 0)
  message(FATAL_ERROR "${FORBIDDEN} compiles with these include roots, and must not:\n${roots}")
endif()
string(FIND "${out}" "${FORBIDDEN}" named)
if(named EQUAL -1 OR NOT out MATCHES "No such file|not found")
  message(FATAL_ERROR "${FORBIDDEN} failed for another reason than not being found:\n${out}")
endif()
message(STATUS "${ALLOWED} compiles; ${FORBIDDEN} is not found")
