# `firma check`: its own test executable, and the HTML page in a real browser.
firma_test(cli_check_tests
  SOURCES cli_test_support.cc check_command_test.cc check_find_test.cc
  LIBRARIES firma_cli
  DEFINITIONS FIRMA_BINARY="$<TARGET_FILE:firma>")
add_dependencies(cli_check_tests firma)

# Headless Chromium loads a report of demo data sets from a file: address, sorts, filters and
# opens rows, and leaves screenshots in the build directory. Skipped only where
# Chromium or Node.js is not installed; scripts/install-deps.sh installs both.
add_test(NAME cli_check_html_in_browser
  COMMAND ${CMAKE_COMMAND} -DFIRMA=$<TARGET_FILE:firma>
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}/tests/browser
          -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/check_html
          -P ${PROJECT_SOURCE_DIR}/tests/browser/check_page_test.cmake)
set_tests_properties(cli_check_html_in_browser PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:" TIMEOUT 180)
