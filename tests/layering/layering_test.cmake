# Builds each probe target and checks the outcome: a probe whose include breaks a layer fails on
# that header not being found, and one that does not break a layer compiles.
#
# Variables: BUILD_DIR, CASES ("target|layer|header|refused or allowed", separated by ",").
cmake_minimum_required(VERSION 3.20)

string(REPLACE "," ";" cases "${CASES}")
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 target)
  list(GET fields 1 layer)
  list(GET fields 2 header)
  list(GET fields 3 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}${err}" "${header}: No such file or directory" missing)
  if(expected STREQUAL "refused")
    if(rc EQUAL 0)
      string(APPEND failures "${layer} includes ${header}, which breaks its layer, and compiles\n")
    elseif(missing EQUAL -1)
      string(APPEND failures "${layer} including ${header} failed otherwise:\n${out}${err}\n")
    endif()
  elseif(NOT rc EQUAL 0)
    string(APPEND failures "${layer} cannot include ${header}, which it links:\n${out}${err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
