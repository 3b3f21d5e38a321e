# Installs the project into a private prefix and runs the installed firma program on a data set
# whose tables live on the test server: the program must load the PostgreSQL store's module
# from the installation, not from the build tree.
#
# Variables: BUILD_DIR, WORK_DIR, LIBDIR (the installation's library directory, relative), PSQL.
# The server comes from the environment's FIRMA_TEST_POSTGRES; without it the test is skipped.
cmake_minimum_required(VERSION 3.20)

set(server "$ENV{FIRMA_TEST_POSTGRES}")
if(server STREQUAL "" OR NOT PSQL)
  message(STATUS "skipped: FIRMA_TEST_POSTGRES is not set or psql is missing")
  return()
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
  set(run_error "${err}" PARENT_SCOPE)
endfunction()

string(RANDOM LENGTH 8 ALPHABET abcdefghijklmnopqrstuvwxyz suffix)
set(schema "installed_${suffix}")
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
run(${PSQL} -X -q "${server}" -c "CREATE SCHEMA ${schema}")

# The program as a user runs it: no module directory named, the loader reporting its files.
set(firma ${CMAKE_COMMAND} -E env --unset=FIRMA_MODULE_DIR LD_DEBUG=libs
    ${WORK_DIR}/prefix/bin/firma)
execute_process(COMMAND ${firma} demo ${WORK_DIR}/data --postgres
                        "${server} options='-c search_path=${schema}'"
                RESULT_VARIABLE demo_rc ERROR_VARIABLE demo_error OUTPUT_QUIET)
if(demo_rc EQUAL 0)
  execute_process(COMMAND ${firma} select --data ${WORK_DIR}/data --json
                  RESULT_VARIABLE select_rc OUTPUT_VARIABLE document ERROR_VARIABLE select_error)
endif()
run(${PSQL} -X -q "${server}" -c "DROP SCHEMA ${schema} CASCADE")
if(NOT demo_rc EQUAL 0)
  message(FATAL_ERROR "the installed firma could not write the demo (${demo_rc}):\n${demo_error}")
endif()
if(NOT select_rc EQUAL 0)
  message(FATAL_ERROR "the installed firma could not select (${select_rc}):\n${select_error}")
endif()

string(JSON completed GET "${document}" completed)
string(JSON company GET "${document}" globals FirmaPelna)
if(NOT completed)
  message(FATAL_ERROR "the selection did not complete:\n${document}")
endif()
set(module "${WORK_DIR}/prefix/${LIBDIR}/firma/libfirma_postgres.so")
string(FIND "${select_error}" "calling init: ${module}" loaded)
if(loaded EQUAL -1)
  message(FATAL_ERROR "the installed firma did not load ${module}:\n${select_error}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "installed firma on PostgreSQL: ${company}")
