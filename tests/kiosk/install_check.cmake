# `cmake --install` into an empty prefix puts the six programs and their
# manual pages in place, and the installed kiosk and farereport run.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()

foreach(program tagterm fareclear farereport tagcheck clearcheck cardkiosk)
  if(NOT EXISTS "${PREFIX}/${BINDIR}/${program}")
    message(FATAL_ERROR "not installed: ${BINDIR}/${program}")
  endif()
endforeach()
foreach(page tagterm.1 fareclear.1 farereport.1 tagcheck.1 clearcheck.1 cardkiosk.1)
  if(NOT EXISTS "${PREFIX}/${MANDIR}/man1/${page}")
    message(FATAL_ERROR "not installed: ${MANDIR}/man1/${page}")
  endif()
endforeach()

execute_process(COMMAND "${PREFIX}/${BINDIR}/cardkiosk" --version
  RESULT_VARIABLE rc OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^cardkiosk \\(transit-fares\\) [0-9.]+\nCopyright \\(C\\) ")
  message(FATAL_ERROR "installed cardkiosk --version: ${rc} ${version}")
endif()
execute_process(COMMAND "${PREFIX}/${BINDIR}/farereport" --version
  RESULT_VARIABLE rc OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^farereport \\(transit-fares\\) [0-9.]+\nCopyright \\(C\\) ")
  message(FATAL_ERROR "installed farereport --version: ${rc} ${version}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
