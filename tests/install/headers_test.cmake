# The installed headers: each compiles alone, with nothing but the installation's include
# directory; none pulls in a database client's header; and the stores' internals, the command's
# and the demo company's headers are not installed.
#
# Variables: PREFIX (the installation), CXX, WORK_DIR.
cmake_minimum_required(VERSION 3.20)

set(include_dir ${PREFIX}/include)
file(GLOB_RECURSE headers RELATIVE ${include_dir} ${include_dir}/*)
if(NOT headers)
  message(FATAL_ERROR "no header installed in ${include_dir}")
endif()
# What stays private to the build: the stores, the real host's pieces but the host itself, the
# selection's run state and steps, the command, the tests and the demo company.
set(private_patterns
  "^firma/host/(dbf|sql|sqlite|postgres)/"
  "^firma/host/real/(.*/)?[^/]*$"
  "^firma/selection/(selection|steps)\\.h$"
  "^firma/(cli|tests|bench|examples)/"
  "(^|/)demo_[^/]*$")
set(public_exceptions "firma/host/real/data_set_host.h")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")
set(count 0)
foreach(header IN LISTS headers)
  if(NOT header MATCHES "^firma/.*\\.h$")
    string(APPEND failures "not a header under firma/: ${header}\n")
    continue()
  endif()
  if(NOT header IN_LIST public_exceptions)
    foreach(pattern IN LISTS private_patterns)
      if(header MATCHES "${pattern}")
        string(APPEND failures "a private header is installed: ${header}\n")
      endif()
    endforeach()
  endif()
  math(EXPR count "${count} + 1")
  set(unit ${WORK_DIR}/unit_${count}.cc)
  file(WRITE ${unit} "#include <${header}>\n")
  # -M lists every file the header pulls in, system headers too.
  execute_process(
    COMMAND ${CXX} -std=c++20 -Wall -Wextra -Wpedantic -Werror -I${include_dir} -M ${unit}
    RESULT_VARIABLE deps_rc OUTPUT_VARIABLE deps ERROR_VARIABLE deps_error)
  execute_process(
    COMMAND ${CXX} -std=c++20 -Wall -Wextra -Wpedantic -Werror -I${include_dir} -fsyntax-only
            ${unit}
    RESULT_VARIABLE rc ERROR_VARIABLE error)
  if(NOT rc EQUAL 0 OR NOT deps_rc EQUAL 0)
    string(APPEND failures "<${header}> does not compile alone:\n${error}${deps_error}\n")
  elseif(deps MATCHES "(sqlite3|libpq-fe)\\.h")
    string(APPEND failures "<${header}> pulls in ${CMAKE_MATCH_1}.h\n")
  endif()
endforeach()
foreach(required firma/version.h firma/host/real/data_set_host.h firma/selection/application.h
                 firma/selection/wybierz_ta_firme.h firma/selection/selection_result.h
                 firma/dbf/table.h firma/host/memory/memory_host.h)
  if(NOT required IN_LIST headers)
    string(APPEND failures "not installed: ${required}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "installed headers in ${include_dir}:\n${failures}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "installed headers: ${count}, each compiles alone")
