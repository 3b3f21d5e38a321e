# Fails when a production library defines a symbol of the demo company: the demo's records and
# writers belong to the demo targets only, which the installed package leaves out.
#
# Variables: NM (the tool), LIBRARIES (the archives, separated by "|").
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" libraries "${LIBRARIES}")
foreach(library IN LISTS libraries)
  execute_process(COMMAND ${NM} --defined-only ${library} RESULT_VARIABLE rc
                  OUTPUT_VARIABLE symbols ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${library}: ${err}")
  endif()
  # The names as they stand inside the mangled symbols.
  foreach(name DemoTables AddDemoTables AddDemoCompany WriteDemoDataSet)
    string(FIND "${symbols}" "${name}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${library} defines ${name} of the demo company")
    endif()
  endforeach()
endforeach()
