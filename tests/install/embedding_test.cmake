# Builds the embedding example of the README against an installation, twice: with CMake's
# find_package and with pkg-config, and runs each on a demo data set: the company it prints
# (trimmed, exactly) and the number of its writes must be those the installed `firma select
# --json` reports for an identical data set.
#
# Variables: PREFIX (the installation), LIBDIR (its library directory, relative), FORM (static
# or shared), SOURCE_DIR, WORK_DIR, CXX, FLAGS (compiler and linker flags the installed
# libraries need, such as the sanitizers).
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
example(CMakeLists.txt cmake cmake_text)
example(pick_company.cc cpp program_text)
file(WRITE ${WORK_DIR}/src/CMakeLists.txt "${cmake_text}")
file(WRITE ${WORK_DIR}/src/pick_company.cc "${program_text}")
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

# With CMake, as the README builds it.
run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# With pkg-config: static libraries need --static for what they link from the system; a
# program linked to the shared libraries of a private prefix finds them by its run path.
set(pkg_config ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${PREFIX}/${LIBDIR}/pkgconfig pkg-config)
set(static_option "")
set(rpath "")
if(FORM STREQUAL "static")
  set(static_option --static)
else()
  set(rpath -Wl,-rpath,${PREFIX}/${LIBDIR})
endif()
run(${pkg_config} --cflags firma)
separate_arguments(cflags UNIX_COMMAND "${run_output}")
run(${pkg_config} ${static_option} --libs firma)
separate_arguments(libs UNIX_COMMAND "${run_output}")
run(${CXX} ${flags} ${cflags} ${WORK_DIR}/src/pick_company.cc
    -o ${WORK_DIR}/pick_company_pc ${rpath} ${libs})

set(firma ${PREFIX}/bin/firma)
run(${firma} demo ${WORK_DIR}/firma-data)
run(${firma} select --data ${WORK_DIR}/firma-data --json)
string(JSON company GET "${run_output}" globals FirmaPelna)
string(JSON written LENGTH "${run_output}" written)
# Without the blanks that pad it in the store, as the example shows it.

foreach(program ${WORK_DIR}/build/pick_company ${WORK_DIR}/pick_company_pc)
  get_filename_component(name ${program} NAME)
  run(${firma} demo ${WORK_DIR}/${name}-data)
  run(${program} ${WORK_DIR}/${name}-data)
  set(example_output "${run_output}")
  string(REGEX MATCH "^[^\n]*" first_line "${example_output}")
  if(NOT first_line STREQUAL company)
    message(FATAL_ERROR "${name} printed \"${first_line}\", firma reports \"${company}\"")
  endif()
  string(REGEX MATCHALL "wrote [^\n]*" writes "${example_output}")
  list(LENGTH writes write_count)
  if(NOT write_count EQUAL written)
    message(FATAL_ERROR
      "${name} wrote ${write_count} times, firma reports ${written}\n${example_output}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "embedding example (${FORM}, CMake and pkg-config): ${company}, ${written} writes")
