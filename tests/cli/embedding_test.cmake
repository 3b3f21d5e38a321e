# Installs the project into a private prefix, builds the embedding example of the README
# against the installed package, and runs it on a demo data set: its company and the number of
# its writes must be those `firma select --json` reports for an identical data set.
#
# Variables: BUILD_DIR, SOURCE_DIR, WORK_DIR, FIRMA (the program), CXX, FLAGS (compiler and
# linker flags the installed libraries need, such as the sanitizers).
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The fenced block after the marker line of `name` in the README.
function(example name fence out_var)
  file(READ ${SOURCE_DIR}/README.md readme)
  set(marker "<!-- embedding example: ${name} -->\n```${fence}\n")
  string(FIND "${readme}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no embedding example ${name}")
  endif()
  string(LENGTH "${marker}" marker_length)
  math(EXPR begin "${at} + ${marker_length}")
  string(SUBSTRING "${readme}" ${begin} -1 rest)
  string(FIND "${rest}" "```" end)
  string(SUBSTRING "${rest}" 0 ${end} text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/src)

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix)
example(CMakeLists.txt cmake cmake_text)
example(pick_company.cc cpp program_text)
file(WRITE ${WORK_DIR}/src/CMakeLists.txt "${cmake_text}")
file(WRITE ${WORK_DIR}/src/pick_company.cc "${program_text}")

run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${WORK_DIR}/prefix
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

run(${FIRMA} demo ${WORK_DIR}/example-data)
run(${FIRMA} demo ${WORK_DIR}/firma-data)
run(${WORK_DIR}/build/pick_company ${WORK_DIR}/example-data)
set(example_output "${run_output}")
run(${FIRMA} select --data ${WORK_DIR}/firma-data --json)
string(JSON company GET "${run_output}" globals FirmaPelna)
string(JSON written LENGTH "${run_output}" written)

string(STRIP "${company}" company)
string(REGEX MATCH "^[^\n]*" first_line "${example_output}")
string(STRIP "${first_line}" first_line)
if(NOT first_line STREQUAL company)
  message(FATAL_ERROR "the example printed \"${first_line}\", firma reports \"${company}\"")
endif()
string(REGEX MATCHALL "wrote [^\n]*" writes "${example_output}")
list(LENGTH writes write_count)
if(NOT write_count EQUAL written)
  message(FATAL_ERROR "the example wrote ${write_count} times, firma reports ${written}\n${example_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "embedding example: ${company}, ${written} writes")
