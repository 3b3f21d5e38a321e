# Writes a report of demo data sets with `firma check --format html` and checks it in headless
# Chromium (check_page.mjs). Prints SKIPPED, which the test takes as a skip, only when
# Chromium or Node.js is not installed.
#   cmake -DFIRMA=... -DSOURCE_DIR=tests/browser -DWORK_DIR=... -P check_page_test.cmake
find_program(NODE node)
find_program(CHROMIUM NAMES chromium chromium-browser)
if(NOT NODE OR NOT CHROMIUM)
  message("SKIPPED: the HTML report needs Node.js and Chromium (scripts/install-deps.sh "
          "installs both); node: ${NODE}, chromium: ${CHROMIUM}")
  return()
endif()
if(NOT EXISTS ${SOURCE_DIR}/node_modules/playwright-core)
  message(FATAL_ERROR "playwright-core is not installed: run scripts/install-deps.sh "
                      "(npm ci in ${SOURCE_DIR})")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
# A root with markup characters (an entity without its semicolon included) and Polish letters, which the page must show as text.
set(needle "${WORK_DIR}/Zakład Łódź <b>&lt")
# The damaged data set's name is long and has no blank, as its failure, which names its table.
set(damaged "${WORK_DIR}/damaged_Przedsiebiorstwo_Handlowo_Uslugowe_Kowalski_i_Wspolnicy_sp_k")
set(roots "${WORK_DIR}/alfa" "${needle}" "${damaged}" "${WORK_DIR}/żuraw")
foreach(root IN LISTS roots)
  execute_process(COMMAND ${FIRMA} demo ${root} RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "firma demo ${root}: ${status}")
  endif()
endforeach()
file(WRITE ${damaged}/2024/FIRMA.dbf "not a table")

execute_process(COMMAND ${FIRMA} check --format html --output ${WORK_DIR}/check.html ${roots}
                RESULT_VARIABLE status ERROR_VARIABLE err)
# The damaged data set makes the status 1; anything else is a fault.
if(NOT status EQUAL 1)
  message(FATAL_ERROR "firma check: status ${status}, expected 1: ${err}")
endif()

execute_process(COMMAND ${NODE} ${SOURCE_DIR}/check_page.mjs ${WORK_DIR}/check.html ${CHROMIUM}
                        ${WORK_DIR} 4 ${needle} "is no DBF header"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the HTML report failed in the browser (status ${status})")
endif()
