# Every program's page passes `mandoc -T lint` without a word, and its whatis
# line fits the 80 columns of `man -k` ("name (1)" padded to 20, " - ", the
# line).
string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")
set(WHATIS_COLUMNS 57)
foreach(program ${PROGRAMS})
  set(page "${MAN_DIR}/${program}.1")
  execute_process(COMMAND "${MANDOC}" -T lint -W all "${page}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "mandoc -T lint ${page} (${rc}):\n${out}${err}")
  endif()
  file(STRINGS "${page}" name REGEX "^${program} \\\\- ")
  list(LENGTH name count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "${page}: no single NAME line '${program} \\- ...'")
  endif()
  string(REGEX REPLACE "^${program} \\\\- " "" whatis "${name}")
  string(LENGTH "${whatis}" length)
  if(length GREATER WHATIS_COLUMNS)
    message(FATAL_ERROR "${page}: whatis line of ${length} characters, more than ${WHATIS_COLUMNS}: ${whatis}")
  endif()
endforeach()
