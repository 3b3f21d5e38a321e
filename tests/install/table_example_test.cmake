# Builds the table example (examples/dump_table.cc) against an installation, twice: with CMake's
# find_package and with pkg-config, and runs each on every table of a demo data set: both print
# the same, and that is what the engine's own cursor reads (REFERENCE, a program of the build,
# when given; without one, the warehouse table's lines as the demo writes them).
#
# Variables: PREFIX (the installation), LIBDIR (its library directory, relative), FORM (static
# or shared), SOURCE_DIR, WORK_DIR, CXX, FLAGS (compiler and linker flags the installed
# libraries need, such as the sanitizers), REFERENCE (optional).
cmake_minimum_required(VERSION 3.20)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/src)
file(COPY ${SOURCE_DIR}/examples/dump_table.cc DESTINATION ${WORK_DIR}/src)
file(WRITE ${WORK_DIR}/src/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.20)
project(dump_table LANGUAGES CXX)
find_package(firma 0.1 REQUIRED)
add_executable(dump_table dump_table.cc)
target_link_libraries(dump_table PRIVATE firma::firma)
]=])
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

run(${CMAKE_COMMAND} -S ${WORK_DIR}/src -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${PREFIX}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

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
run(${CXX} ${flags} ${cflags} ${WORK_DIR}/src/dump_table.cc -o ${WORK_DIR}/dump_table_pc ${rpath}
    ${libs})

run(${PREFIX}/bin/firma demo ${WORK_DIR}/data)
file(GLOB_RECURSE tables ${WORK_DIR}/data/2024/*.dbf)
list(LENGTH tables table_count)
if(table_count LESS 5)
  message(FATAL_ERROR "the demo data set has only ${table_count} tables: ${tables}")
endif()
foreach(table ${tables})
  run(${WORK_DIR}/build/dump_table ${table})
  set(with_cmake "${run_output}")
  run(${WORK_DIR}/dump_table_pc ${table})
  if(NOT run_output STREQUAL with_cmake)
    message(FATAL_ERROR "${table}: the two builds print differently:\n${with_cmake}\n${run_output}")
  endif()
  if(REFERENCE)
    run(${REFERENCE} ${table})
    if(NOT run_output STREQUAL with_cmake)
      message(FATAL_ERROR
        "${table}: dump_table printed\n${with_cmake}\nthe engine's cursor reads\n${run_output}")
    endif()
  endif()
  get_filename_component(name ${table} NAME)
  if(name STREQUAL "MAGAZYN.dbf")
    set(warehouses "${with_cmake}")
  endif()
endforeach()
# The warehouse table as the demo writes it: UTF-8, the padding gone, leading blanks kept.
set(expected "MAGAZYN\tOPIS\tTYP\nGL\t Magazyn główny\t1\nHURT\tHurtownia\t2\n")
if(NOT warehouses STREQUAL expected)
  message(FATAL_ERROR "MAGAZYN.dbf printed\n${warehouses}\nnot\n${expected}")
endif()

# A table that is not there: the library's error, and status 1.
execute_process(COMMAND ${WORK_DIR}/build/dump_table ${WORK_DIR}/data/2024/NONE.dbf
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^dump_table: OTWORZZBIOR NONE: .*: the table does not exist\n$")
  message(FATAL_ERROR "dump_table on a missing table: status ${rc}, ${err}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "table example (${FORM}, CMake and pkg-config): ${table_count} tables")
